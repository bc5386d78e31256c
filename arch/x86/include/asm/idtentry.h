/*
 * Exception entry points: one list of vectors that gives, in C++, the declarations of each stub
 * (asm_exc_*) and its C handler (exc_*), and, in assembly, the stubs themselves (entry_64.S
 * includes this header after defining the idtentry macros).
 *
 *   DECLARE_IDTENTRY(vector, func)            no hardware error code: handler (regs)
 *   DECLARE_IDTENTRY_ERRORCODE(vector, func)  error code: handler (regs, error_code)
 *   DECLARE_IDTENTRY_RAW / _RAW_ERRORCODE     the same, for handlers that do their own entry work
 *   DECLARE_IDTENTRY_IST(vector, func)        runs on an interrupt stack; from user mode the stub
 *                                             calls noist_<func> on the task stack instead
 *   DECLARE_IDTENTRY_DF(vector, func)         double fault: always the paranoid entry
 *   DECLARE_IDTENTRY_NMI(vector, func)        NMI: its own stub on the NMI interrupt stack
 *   DECLARE_IDTENTRY_IRQ(vector, func)        external vectors: handler (regs, vector); the body
 *                                             __<func> (regs, vector) belongs to the dispatch code
 *   DECLARE_IDTENTRY_SYSVEC(vector, func)     system vectors: handler (regs); the body __<func>
 *                                             (regs) belongs to the vector's owner
 *
 * Handlers are defined with DEFINE_IDTENTRY* so that they get C linkage.
 */
#pragma once
#include <asm/irq_vectors.h>
#include <asm/traps.h>

#ifndef __ASSEMBLY__
#include <zorvo/compiler.h>
#include <zorvo/entry-common.h>
#include <asm/ptrace.h>

#define DECLARE_IDTENTRY(vector, func)                                                                \
	__BEGIN_C                                                                                     \
	void asm_##func(void);                                                                        \
	void func(struct pt_regs *regs);                                                              \
	__END_C
#define DECLARE_IDTENTRY_ERRORCODE(vector, func)                                                      \
	__BEGIN_C                                                                                     \
	void asm_##func(void);                                                                        \
	void func(struct pt_regs *regs, unsigned long error_code);                                    \
	__END_C
#define DECLARE_IDTENTRY_RAW(vector, func) DECLARE_IDTENTRY(vector, func)
#define DECLARE_IDTENTRY_RAW_ERRORCODE(vector, func) DECLARE_IDTENTRY_ERRORCODE(vector, func)
#define DECLARE_IDTENTRY_IST(vector, func)                                                            \
	DECLARE_IDTENTRY(vector, func)                                                                \
	__BEGIN_C                                                                                     \
	void noist_##func(struct pt_regs *regs);                                                      \
	__END_C
#define DECLARE_IDTENTRY_DF(vector, func) DECLARE_IDTENTRY_ERRORCODE(vector, func)
#define DECLARE_IDTENTRY_NMI(vector, func) DECLARE_IDTENTRY(vector, func)
#define DECLARE_IDTENTRY_IRQ(vector, func)                                                            \
	__BEGIN_C                                                                                     \
	void asm_##func(void);                                                                        \
	void func(struct pt_regs *regs, unsigned long error_code);                                    \
	void __##func(struct pt_regs *regs, u32 vec);                                              \
	__END_C
#define DECLARE_IDTENTRY_SYSVEC(vector, func)                                                         \
	__BEGIN_C                                                                                     \
	void asm_##func(void);                                                                        \
	void func(struct pt_regs *regs);                                                              \
	void __##func(struct pt_regs *regs);                                                          \
	__END_C

/*
 * Handler definitions. The plain forms wrap the body in the common entry and exit work; the RAW
 * forms leave it to the body, which needs to act before it (or use the NMI-like variants).
 */
#define DEFINE_IDTENTRY(func)                                                                         \
	static __always_inline void __##func(struct pt_regs *regs);                                   \
	extern "C" void func(struct pt_regs *regs)                                                    \
	{                                                                                             \
		irqentry_state_t state = irqentry_enter(regs);                                        \
		__##func(regs);                                                                       \
		irqentry_exit(regs, state);                                                           \
	}                                                                                             \
	static __always_inline void __##func(struct pt_regs *regs)
#define DEFINE_IDTENTRY_ERRORCODE(func)                                                               \
	static __always_inline void __##func(struct pt_regs *regs, unsigned long error_code);         \
	extern "C" void func(struct pt_regs *regs, unsigned long error_code)                          \
	{                                                                                             \
		irqentry_state_t state = irqentry_enter(regs);                                        \
		__##func(regs, error_code);                                                           \
		irqentry_exit(regs, state);                                                           \
	}                                                                                             \
	static __always_inline void __##func(struct pt_regs *regs, unsigned long error_code)
#define DEFINE_IDTENTRY_RAW(func) extern "C" void func(struct pt_regs *regs)
#define DEFINE_IDTENTRY_RAW_ERRORCODE(func) extern "C" void func(struct pt_regs *regs, unsigned long error_code)
#define DEFINE_IDTENTRY_IST(func) extern "C" void func(struct pt_regs *regs)
#define DEFINE_IDTENTRY_NOIST(func) extern "C" void noist_##func(struct pt_regs *regs)
#define DEFINE_IDTENTRY_DF(func) extern "C" void func(struct pt_regs *regs, unsigned long error_code)
/* The NMI handler does its own NMI-like entry work. */
#define DEFINE_IDTENTRY_NMI(func) extern "C" void func(struct pt_regs *regs)

/*
 * Interrupt wrappers (their bodies are the __-prefixed functions declared above, defined by each
 * vector's owner). The full forms count a hard-interrupt level through irq_enter_rcu and run the
 * body on the CPU's interrupt stack when they interrupted the kernel on a task stack; the simple
 * form only counts the level and acknowledges the local APIC before its body.
 * The stub pushed the vector number where the error code goes.
 */
#define DEFINE_IDTENTRY_IRQ(func)                                                                     \
	extern "C" void func(struct pt_regs *regs, unsigned long error_code)                          \
	{                                                                                             \
		irqentry_state_t state = irqentry_enter(regs);                                        \
		idtentry_irq_body(regs, (u8)error_code, __##func);                                   \
		irqentry_exit(regs, state);                                                           \
	}
#define DEFINE_IDTENTRY_SYSVEC(func)                                                                  \
	extern "C" void func(struct pt_regs *regs)                                                    \
	{                                                                                             \
		irqentry_state_t state = irqentry_enter(regs);                                        \
		idtentry_sysvec_body(regs, __##func);                                                 \
		irqentry_exit(regs, state);                                                           \
	}
#define DEFINE_IDTENTRY_SYSVEC_SIMPLE(func)                                                           \
	static __always_inline void __##func##_simple(struct pt_regs *regs);                          \
	extern "C" void func(struct pt_regs *regs)                                                    \
	{                                                                                             \
		irqentry_state_t state = irqentry_enter(regs);                                        \
		idtentry_sysvec_simple_enter();                                                       \
		__##func##_simple(regs);                                                              \
		idtentry_sysvec_simple_exit();                                                        \
		irqentry_exit(regs, state);                                                           \
	}                                                                                             \
	static __always_inline void __##func##_simple(struct pt_regs *regs)

__BEGIN_C
/* One 8-byte stub per external vector from 0x20, and per system vector from 0xeb. */
extern const char irq_entries_start[];
extern const char spurious_entries_start[];
/* The shared halves of the interrupt wrappers (arch/x86/entry/idtentry.cpp). */
void idtentry_irq_body(struct pt_regs *regs, u32 vector, void (*body)(struct pt_regs *, u32));
void idtentry_sysvec_body(struct pt_regs *regs, void (*body)(struct pt_regs *));
void idtentry_sysvec_simple_enter(void);
void idtentry_sysvec_simple_exit(void);
__END_C

#else /* __ASSEMBLY__: the stubs, with the macros of entry_64.S */

#define DECLARE_IDTENTRY(vector, func) idtentry vector asm_##func func has_error_code=0
#define DECLARE_IDTENTRY_ERRORCODE(vector, func) idtentry vector asm_##func func has_error_code=1
#define DECLARE_IDTENTRY_RAW(vector, func) DECLARE_IDTENTRY(vector, func)
#define DECLARE_IDTENTRY_RAW_ERRORCODE(vector, func) DECLARE_IDTENTRY_ERRORCODE(vector, func)
#define DECLARE_IDTENTRY_IST(vector, func) idtentry_mce_db vector asm_##func func
#define DECLARE_IDTENTRY_DF(vector, func) idtentry_df vector asm_##func func
#define DECLARE_IDTENTRY_NMI(vector, func) idtentry_nmi vector asm_##func func
#define DECLARE_IDTENTRY_IRQ(vector, func) idtentry_irq vector asm_##func func
#define DECLARE_IDTENTRY_SYSVEC(vector, func) idtentry vector asm_##func func has_error_code=0

#endif /* __ASSEMBLY__ */

/* The exception vectors (the page fault's handler belongs to the memory-management code). */
DECLARE_IDTENTRY(X86_TRAP_DE, exc_divide_error)
DECLARE_IDTENTRY(X86_TRAP_OF, exc_overflow)
DECLARE_IDTENTRY(X86_TRAP_BR, exc_bounds)
DECLARE_IDTENTRY(X86_TRAP_NM, exc_device_not_available)
DECLARE_IDTENTRY(X86_TRAP_OLD_MF, exc_coproc_segment_overrun)
DECLARE_IDTENTRY(X86_TRAP_SPURIOUS, exc_spurious_interrupt_bug)
DECLARE_IDTENTRY(X86_TRAP_MF, exc_coprocessor_error)
DECLARE_IDTENTRY(X86_TRAP_XF, exc_simd_coprocessor_error)
DECLARE_IDTENTRY_RAW(X86_TRAP_UD, exc_invalid_op)
DECLARE_IDTENTRY_RAW(X86_TRAP_BP, exc_int3)
DECLARE_IDTENTRY_RAW(X86_TRAP_VE, exc_virtualization_exception)
DECLARE_IDTENTRY_ERRORCODE(X86_TRAP_TS, exc_invalid_tss)
DECLARE_IDTENTRY_ERRORCODE(X86_TRAP_NP, exc_segment_not_present)
DECLARE_IDTENTRY_ERRORCODE(X86_TRAP_SS, exc_stack_segment)
DECLARE_IDTENTRY_ERRORCODE(X86_TRAP_GP, exc_general_protection)
DECLARE_IDTENTRY_ERRORCODE(X86_TRAP_AC, exc_alignment_check)
DECLARE_IDTENTRY_RAW_ERRORCODE(X86_TRAP_PF, exc_page_fault)
DECLARE_IDTENTRY_IST(X86_TRAP_DB, exc_debug)
DECLARE_IDTENTRY_IST(X86_TRAP_MC, exc_machine_check)
DECLARE_IDTENTRY_DF(X86_TRAP_DF, exc_double_fault)

DECLARE_IDTENTRY_NMI(X86_TRAP_NMI, exc_nmi)

/* Device interrupts and unused vectors. */
DECLARE_IDTENTRY_IRQ(X86_TRAP_OTHER, common_interrupt)
DECLARE_IDTENTRY_IRQ(X86_TRAP_OTHER, spurious_interrupt)

/* The system vectors (numbers in irq_vectors.h). */
DECLARE_IDTENTRY_SYSVEC(ERROR_APIC_VECTOR, sysvec_error_interrupt)
DECLARE_IDTENTRY_SYSVEC(SPURIOUS_APIC_VECTOR, sysvec_spurious_apic_interrupt)
DECLARE_IDTENTRY_SYSVEC(LOCAL_TIMER_VECTOR, sysvec_apic_timer_interrupt)
DECLARE_IDTENTRY_SYSVEC(X86_PLATFORM_IPI_VECTOR, sysvec_x86_platform_ipi)
DECLARE_IDTENTRY_SYSVEC(REBOOT_VECTOR, sysvec_reboot)
DECLARE_IDTENTRY_SYSVEC(RESCHEDULE_VECTOR, sysvec_reschedule_ipi)
DECLARE_IDTENTRY_SYSVEC(CALL_FUNCTION_VECTOR, sysvec_call_function)
DECLARE_IDTENTRY_SYSVEC(CALL_FUNCTION_SINGLE_VECTOR, sysvec_call_function_single)
DECLARE_IDTENTRY_SYSVEC(THRESHOLD_APIC_VECTOR, sysvec_threshold)
DECLARE_IDTENTRY_SYSVEC(DEFERRED_ERROR_VECTOR, sysvec_deferred_error)
DECLARE_IDTENTRY_SYSVEC(THERMAL_APIC_VECTOR, sysvec_thermal)
DECLARE_IDTENTRY_SYSVEC(IRQ_WORK_VECTOR, sysvec_irq_work)
DECLARE_IDTENTRY_SYSVEC(POSTED_INTR_VECTOR, sysvec_kvm_posted_intr_ipi)
DECLARE_IDTENTRY_SYSVEC(POSTED_INTR_WAKEUP_VECTOR, sysvec_kvm_posted_intr_wakeup_ipi)
DECLARE_IDTENTRY_SYSVEC(POSTED_INTR_NESTED_VECTOR, sysvec_kvm_posted_intr_nested_ipi)
