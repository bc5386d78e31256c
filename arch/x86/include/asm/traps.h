/* Exception vector numbers, the trap helpers and the early exception path. */
#pragma once
#include <asm/segment.h>

/* Exception vectors (plain macros: the entry code's assembly uses them too). */
#define X86_TRAP_DE 0       /* divide error */
#define X86_TRAP_DB 1       /* debug */
#define X86_TRAP_NMI 2      /* non-maskable interrupt */
#define X86_TRAP_BP 3       /* breakpoint */
#define X86_TRAP_OF 4       /* overflow */
#define X86_TRAP_BR 5       /* bound range exceeded */
#define X86_TRAP_UD 6       /* invalid opcode */
#define X86_TRAP_NM 7       /* device not available */
#define X86_TRAP_DF 8       /* double fault */
#define X86_TRAP_OLD_MF 9   /* coprocessor segment overrun */
#define X86_TRAP_TS 10      /* invalid TSS */
#define X86_TRAP_NP 11      /* segment not present */
#define X86_TRAP_SS 12      /* stack segment */
#define X86_TRAP_GP 13      /* general protection */
#define X86_TRAP_PF 14      /* page fault */
#define X86_TRAP_SPURIOUS 15
#define X86_TRAP_MF 16      /* x87 floating point */
#define X86_TRAP_AC 17      /* alignment check */
#define X86_TRAP_MC 18      /* machine check */
#define X86_TRAP_XF 19      /* SIMD floating point */
#define X86_TRAP_VE 20      /* virtualization exception */
#define X86_TRAP_CP 21      /* control protection */
#define X86_TRAP_VC 29      /* VMM communication */
#define X86_TRAP_IRET 32    /* IRET exception */
#define X86_TRAP_OTHER 0xffff /* not an exception: an interrupt vector */

/* What decode_bug finds at a trapping address. */
#define BUG_NONE 0xffff    /* no bug instruction */
#define BUG_UD2 0xfffe
#define BUG_UD1 0xfffd
#define BUG_UD1_UBSAN 0xfffc /* UD1 with register field 0: a sanitizer trap */

/* Debug-status (DR6) and debug-control (DR7) bits the handlers use. */
#define DR_STEP 0x4000
#define DR_TRAP_BITS 0x000f
#define DR_BUS_LOCK 0x0800
#define DR6_RESERVED 0xffff0ff0UL
#define DR7_GLOBAL_ENABLE_MASK 0xaa
#define DR7_FIXED_1 0x400

/* General-protection address hints. */
#define GP_NO_HINT 0
#define GP_NON_CANONICAL 1
#define GP_CANONICAL 2

#ifndef __ASSEMBLY__
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/ptrace.h>

/* The frame was saved from user mode (requested privilege level of the code selector). */
static inline bool user_mode(const struct pt_regs *regs)
{
	return (regs->cs & 3) != 0;
}

struct stack_info;

__BEGIN_C
extern const char early_idt_handler_array[NUM_EXCEPTION_VECTORS][EARLY_IDT_HANDLER_SIZE];
extern int early_recursion_flag;
void early_fixup_exception(struct pt_regs *regs, int trapnr);
void do_early_exception(struct pt_regs *regs, int trapnr);

/* The unhandled-signal switch (sysctl debug.exception-trace). */
extern int show_unhandled_signals;

void idt_setup_early_handler(void);
void trap_init(void);
void do_trap(int trapnr, int signr, const char *str, struct pt_regs *regs, long error_code,
             int sicode, void *addr);
void do_error_trap(struct pt_regs *regs, long error_code, const char *str, unsigned long trapnr,
                   int signr, int sicode, void *addr);
void math_error(struct pt_regs *regs, int trapnr);
int decode_bug(unsigned long addr, int *imm, int *len);
int is_valid_bugaddr(unsigned long addr);
void BUG_func(void);
__noreturn void handle_stack_overflow(struct pt_regs *regs, unsigned long fault_address,
                                      struct stack_info *info);
bool gp_try_fixup_and_notify(struct pt_regs *regs, int trapnr, unsigned long error_code,
                             const char *str, unsigned long address);
int get_kernel_gp_address(struct pt_regs *regs, unsigned long *addr);
bool do_int3(struct pt_regs *regs);
struct pt_regs *sync_regs(struct pt_regs *eregs);
struct pt_regs *fixup_bad_iret(struct pt_regs *bad_regs);

/* The return path's IRET: a fault there was raised by returning to user mode. */
extern char native_irq_return_iret[];
/* Bounds of the entry code. */
extern char __entry_text_start[], __entry_text_end[];
/* Kills the current task on a fresh stack after an oops. */
__noreturn void rewind_stack_and_make_dead(int signr);
__END_C
#endif /* __ASSEMBLY__ */
