// Processor exceptions: the C handlers behind the entry stubs. Each decides between a kernel
// fix-up, a notifier, a signal to the user task and the death of the kernel context (die).
#include <zorvo/sched.h>
#include <zorvo/bug.h>
#include <zorvo/entry-common.h>
#include <zorvo/init.h>
#include <zorvo/kdebug.h>
#include <zorvo/notifier.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <zorvo/uaccess.h>
#include <asm/cpu_entry_area.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/extable.h>
#include <asm/idtentry.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/page_types.h>
#include <asm/pgtable_64_types.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>
#include "../entry/calling.h"
#include <uapi/asm-generic/siginfo.h>
#include <uapi/asm/signal.h>

// The entry code's frame offsets must match the C++ layout.
static_assert(__builtin_offsetof(struct pt_regs, bp) == RBP);
static_assert(__builtin_offsetof(struct pt_regs, ax) == RAX);
static_assert(__builtin_offsetof(struct pt_regs, orig_ax) == ORIG_RAX);
static_assert(__builtin_offsetof(struct pt_regs, ip) == RIP);
static_assert(__builtin_offsetof(struct pt_regs, cs) == CS);
static_assert(__builtin_offsetof(struct pt_regs, flags) == EFLAGS);
static_assert(__builtin_offsetof(struct pt_regs, sp) == RSP);
static_assert(sizeof(struct pt_regs) == PTREGS_SIZE);

#define X86_EFLAGS_TF (1UL << 8)
#define X86_CR0_TS (1UL << 3)
#define MSR_IA32_XFD_ERR 0x1c5
#define MSR_IA32_DEBUGCTLMSR 0x1d9
#define DEBUGCTLMSR_BTF (1UL << 1)

extern "C" {
int show_unhandled_signals = 1;
}

static inline void cond_local_irq_enable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_enable();
}

static inline void cond_local_irq_disable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_disable();
}

static inline void set_trap_state(unsigned long trapnr, unsigned long error_code)
{
	current->thread.trap_nr = trapnr;
	current->thread.error_code = error_code;
}

static inline void *error_get_trap_addr(struct pt_regs *regs)
{
	return (void *)regs->ip;
}

// Not built yet: user tasks, their signal handlers and signal delivery. A user-mode trap cannot
// happen before the first user program runs; if one does, the kernel cannot act on it.
static void report_and_force_sig(int signr, int sicode, void *addr)
{
	panic("traps: signal %d (code %d, address %p) for a user task that cannot receive it", signr,
	      sicode, addr);
}

static void show_signal(const char *type, const char *desc, struct pt_regs *regs, long error_code)
{
	// Not built yet: signal handlers of user tasks; every user task counts as having none.
	if (show_unhandled_signals)
		pr_info("traps: %s[%d] %s%s ip:%lx sp:%lx error:%lx\n", current->comm, task_pid_nr(current),
		        type, desc, regs->ip, regs->sp, error_code);
}

/* ---- The common trap paths ----------------------------------------------------------------- */

extern "C" void do_trap(int trapnr, int signr, const char *str, struct pt_regs *regs, long error_code,
                        int sicode, void *addr)
{
	if (!user_mode(regs)) {
		if (fixup_exception(regs, trapnr, error_code, 0))
			return;
		set_trap_state(trapnr, error_code);
		die(str, regs, error_code);
		return;
	}
	// Not built yet: the vDSO and its exception table.
	set_trap_state(trapnr, error_code);
	show_signal("trap ", str, regs, error_code);
	report_and_force_sig(signr, sicode, addr);
}

extern "C" void do_error_trap(struct pt_regs *regs, long error_code, const char *str,
                              unsigned long trapnr, int signr, int sicode, void *addr)
{
	if (notify_die(DIE_TRAP, str, regs, error_code, trapnr, signr) != NOTIFY_STOP) {
		cond_local_irq_enable(regs);
		do_trap(trapnr, signr, str, regs, error_code, sicode, addr);
		cond_local_irq_disable(regs);
	}
}

DEFINE_IDTENTRY(exc_divide_error)
{
	do_error_trap(regs, 0, "divide error", X86_TRAP_DE, SIGFPE, FPE_INTDIV, error_get_trap_addr(regs));
}

DEFINE_IDTENTRY(exc_overflow)
{
	do_error_trap(regs, 0, "overflow", X86_TRAP_OF, SIGSEGV, 0, nullptr);
}

DEFINE_IDTENTRY(exc_coproc_segment_overrun)
{
	do_error_trap(regs, 0, "coprocessor segment overrun", X86_TRAP_OLD_MF, SIGFPE, 0, nullptr);
}

DEFINE_IDTENTRY_ERRORCODE(exc_invalid_tss)
{
	do_error_trap(regs, error_code, "invalid TSS", X86_TRAP_TS, SIGSEGV, 0, nullptr);
}

DEFINE_IDTENTRY_ERRORCODE(exc_segment_not_present)
{
	do_error_trap(regs, error_code, "segment not present", X86_TRAP_NP, SIGBUS, 0, nullptr);
}

DEFINE_IDTENTRY_ERRORCODE(exc_stack_segment)
{
	do_error_trap(regs, error_code, "stack segment", X86_TRAP_SS, SIGBUS, 0, nullptr);
}

DEFINE_IDTENTRY(exc_bounds)
{
	if (notify_die(DIE_TRAP, "bounds", regs, 0, X86_TRAP_BR, SIGSEGV) == NOTIFY_STOP)
		return;
	cond_local_irq_enable(regs);
	if (!user_mode(regs))
		die("bounds", regs, 0);
	else
		do_trap(X86_TRAP_BR, SIGSEGV, "bounds", regs, 0, 0, nullptr);
	cond_local_irq_disable(regs);
}

DEFINE_IDTENTRY_ERRORCODE(exc_alignment_check)
{
	const char *str = "alignment check";

	if (notify_die(DIE_TRAP, str, regs, error_code, X86_TRAP_AC, SIGBUS) == NOTIFY_STOP)
		return;
	if (!user_mode(regs))
		die("Split lock detected\n", regs, error_code);
	local_irq_enable();
	// Not built yet: the split-lock handler for user tasks; every #AC becomes the signal.
	do_trap(X86_TRAP_AC, SIGBUS, "alignment check", regs, error_code, BUS_ADRALN, nullptr);
	local_irq_disable();
}

DEFINE_IDTENTRY(exc_spurious_interrupt_bug)
{
	(void)regs;
	// Old processors raise vector 15 for a spurious interrupt; nothing is to be done.
}

/* ---- Floating point -------------------------------------------------------------------------- */

extern "C" void math_error(struct pt_regs *regs, int trapnr)
{
	const char *str = trapnr == X86_TRAP_MF ? "fpu exception" : "simd exception";

	cond_local_irq_enable(regs);
	if (!user_mode(regs)) {
		if (fixup_exception(regs, trapnr, 0, 0))
			goto exit;
		set_trap_state(trapnr, 0);
		if (notify_die(DIE_TRAP, str, regs, 0, trapnr, SIGFPE) != NOTIFY_STOP)
			die(str, regs, 0);
		goto exit;
	}
	// Not built yet: the FPU state of user tasks, from which the signal code is computed.
	set_trap_state(trapnr, 0);
	report_and_force_sig(SIGFPE, 0, error_get_trap_addr(regs));
exit:
	cond_local_irq_disable(regs);
}

DEFINE_IDTENTRY(exc_coprocessor_error)
{
	math_error(regs, X86_TRAP_MF);
}

DEFINE_IDTENTRY(exc_simd_coprocessor_error)
{
	math_error(regs, X86_TRAP_XF);
}

static bool handle_xfd_event(struct pt_regs *regs)
{
	if (!boot_cpu_has(X86_FEATURE_XFD))
		return false;
	u64 xfd_err = native_read_msr(MSR_IA32_XFD_ERR);
	if (!xfd_err)
		return false;
	native_write_msr(MSR_IA32_XFD_ERR, 0);
	// A kernel-mode #NM with the error MSR set means the kernel touched a disabled feature.
	if (WARN_ON(!user_mode(regs)))
		return false;
	// Not built yet: per-task extended-state permissions; the feature cannot be granted.
	local_irq_enable();
	report_and_force_sig(SIGILL, ILL_ILLOPC, error_get_trap_addr(regs));
	local_irq_disable();
	return true;
}

DEFINE_IDTENTRY(exc_device_not_available)
{
	unsigned long cr0 = read_cr0();

	if (handle_xfd_event(regs))
		return;
	if (WARN(cr0 & X86_CR0_TS, "CR0.TS was set"))
		write_cr0(cr0 & ~X86_CR0_TS);
	else
		die("unexpected #NM exception", regs, 0);
}

/* ---- BUG and WARN: the invalid-opcode trap --------------------------------------------------- */

extern "C" int decode_bug(unsigned long addr, int *imm, int *len)
{
	const u8 *insn = (const u8 *)addr;
	int l = 0;
	u8 v;

	if (addr <= TASK_SIZE_MAX - PAGE_SIZE)
		return BUG_NONE;
	v = insn[l++];
	if (v == 0x67) /* address-size prefix */
		v = insn[l++];
	if (v != 0x0f)
		return BUG_NONE;

	v = insn[l++];
	if (v == 0x0b) {
		*len = l;
		return BUG_UD2;
	}
	if (v != 0xb9)
		return BUG_NONE;

	/* UD1: its ModRM operand decides the length. */
	v = insn[l++];
	unsigned mod = v >> 6, reg = (v >> 3) & 7, rm = v & 7;
	if (mod != 3 && rm == 4)
		l++; /* SIB */
	if (mod == 1)
		l += 1;
	else if (mod == 2 || (mod == 0 && rm == 5))
		l += 4;
	*imm = 0;
	*len = l;
	return reg == 0 ? BUG_UD1_UBSAN : BUG_UD1;
}

// Reads the trapping instruction's bytes without risking a second fault.
extern "C" int is_valid_bugaddr(unsigned long addr)
{
	u16 ud;

	if (addr < TASK_SIZE_MAX)
		return 0;
	if (copy_from_kernel_nofault(&ud, (const void *)addr, sizeof(ud)))
		return 0;
	return ud == 0x0b0f;
}

static bool handle_bug(struct pt_regs *regs)
{
	bool handled = false;
	int ud_imm = 0, ud_len = 0;
	int ud_type = decode_bug(regs->ip, &ud_imm, &ud_len);

	if (ud_type == BUG_NONE)
		return false;
	cond_local_irq_enable(regs);
	if (ud_type == BUG_UD2 && report_bug(regs->ip, regs) == BUG_TRAP_TYPE_WARN) {
		regs->ip += ud_len;
		handled = true;
	}
	cond_local_irq_disable(regs);
	return handled;
}

DEFINE_IDTENTRY_RAW(exc_invalid_op)
{
	if (!user_mode(regs) && handle_bug(regs))
		return;
	irqentry_state_t state = irqentry_enter(regs);
	do_error_trap(regs, 0, "invalid opcode", X86_TRAP_UD, SIGILL, ILL_ILLOPN, error_get_trap_addr(regs));
	irqentry_exit(regs, state);
}

// Where a function pointer must trap when called: the body is one UD2 with no bug-table record.
asm(".pushsection .text\n"
    ".globl BUG_func\n"
    ".type BUG_func, @function\n"
    "BUG_func:\n"
    "\t.byte 0x0f, 0x0b\n"
    ".size BUG_func, . - BUG_func\n"
    ".popsection\n");

/* ---- General protection ---------------------------------------------------------------------- */

extern "C" bool gp_try_fixup_and_notify(struct pt_regs *regs, int trapnr, unsigned long error_code,
                                        const char *str, unsigned long address)
{
	if (fixup_exception(regs, trapnr, error_code, address))
		return true;
	set_trap_state(trapnr, error_code);
	// Not built yet: kprobes, whose fault handler would be asked next.
	return notify_die(DIE_GPF, str, regs, error_code, trapnr, SIGSEGV) == NOTIFY_STOP;
}

// Not built yet: the instruction decoder that finds the faulting memory operand's address; no
// address hint is given.
extern "C" int get_kernel_gp_address(struct pt_regs *, unsigned long *)
{
	return GP_NO_HINT;
}

DEFINE_IDTENTRY_ERRORCODE(exc_general_protection)
{
	char desc[92] = "general protection fault";
	unsigned long gp_addr = 0;
	int hint = GP_NO_HINT;

	cond_local_irq_enable(regs);
	if (user_mode(regs)) {
		// Not built yet: UMIP emulation and emulated I/O privilege (CLI/STI as no-ops).
		set_trap_state(X86_TRAP_GP, error_code);
		show_signal("", desc, regs, error_code);
		report_and_force_sig(SIGSEGV, 0, nullptr);
		goto exit;
	}
	if (gp_try_fixup_and_notify(regs, X86_TRAP_GP, error_code, desc, 0))
		goto exit;

	if (error_code)
		snprintf(desc, sizeof(desc), "segment-related general protection fault");
	else
		hint = get_kernel_gp_address(regs, &gp_addr);
	if (hint != GP_NO_HINT)
		snprintf(desc, sizeof(desc), "general protection fault, %s 0x%lx",
		         hint == GP_NON_CANONICAL ? "probably for non-canonical address" : "maybe for address",
		         gp_addr);
	if (hint != GP_NON_CANONICAL)
		gp_addr = 0;
	die_addr(desc, regs, error_code, gp_addr);
exit:
	cond_local_irq_disable(regs);
}

/* ---- Breakpoints and debug exceptions -------------------------------------------------------- */

extern "C" bool do_int3(struct pt_regs *regs)
{
	// Not built yet: kprobes, which would see the breakpoint first.
	return notify_die(DIE_INT3, "int3", regs, 0, X86_TRAP_BP, SIGTRAP) == NOTIFY_STOP;
}

DEFINE_IDTENTRY_RAW(exc_int3)
{
	// Not built yet: live text patching, whose temporary breakpoints would be emulated here.
	if (user_mode(regs)) {
		irqentry_enter_from_user_mode(regs);
		if (!do_int3(regs)) {
			cond_local_irq_enable(regs);
			do_trap(X86_TRAP_BP, SIGTRAP, "int3", regs, 0, 0, nullptr);
			cond_local_irq_disable(regs);
		}
		irqentry_exit_to_user_mode(regs);
	} else {
		irqentry_state_t irq_state = irqentry_nmi_enter(regs);
		if (!do_int3(regs))
			die("int3", regs, 0);
		irqentry_nmi_exit(regs, irq_state);
	}
}

static inline unsigned long get_dr(int n)
{
	unsigned long v = 0;
	switch (n) {
	case 6: asm volatile("mov %%db6, %0" : "=r"(v)); break;
	case 7: asm volatile("mov %%db7, %0" : "=r"(v)); break;
	}
	return v;
}

static inline void set_dr(int n, unsigned long v)
{
	switch (n) {
	case 6: asm volatile("mov %0, %%db6" ::"r"(v)); break;
	case 7: asm volatile("mov %0, %%db7" ::"r"(v)); break;
	}
}

// Every reported condition reads as a set bit: DR6's reserved bits read as ones, so they are
// flipped, and DR6 is rewritten with its idle value so the next exception starts clean.
static unsigned long debug_read_clear_dr6(void)
{
	unsigned long dr6 = get_dr(6);
	set_dr(6, DR6_RESERVED);
	return dr6 ^ DR6_RESERVED;
}

// Not built yet: hardware breakpoints and the per-CPU copy of DR7; no breakpoint is active.
static bool hw_breakpoint_active(void)
{
	return false;
}

// Breakpoints stay off while the handler runs, so that it cannot trigger itself.
static unsigned long local_db_save(void)
{
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR) && !hw_breakpoint_active())
		return 0;
	unsigned long dr7 = get_dr(7) & ~(unsigned long)DR7_FIXED_1;
	if (dr7)
		set_dr(7, DR7_FIXED_1);
	return dr7;
}

static void local_db_restore(unsigned long dr7)
{
	if (dr7)
		set_dr(7, dr7);
}

static bool notify_debug(struct pt_regs *regs, unsigned long *dr6)
{
	return notify_die(DIE_DEBUG, "debug", regs, (long)dr6, 0, SIGTRAP) == NOTIFY_STOP;
}

static void exc_debug_kernel(struct pt_regs *regs, unsigned long dr6)
{
	unsigned long dr7 = local_db_save();
	irqentry_state_t irq_state = irqentry_nmi_enter(regs);

	WARN_ON_ONCE(user_mode(regs));
	// Not built yet: branch single-stepping (the task flag that re-arms the branch-trap bit).
	if (!dr6)
		goto out;
	if (notify_debug(regs, &dr6))
		goto out;
	// The kernel does not single-step itself: a stray trap flag is cleared.
	if (WARN_ON_ONCE(dr6 & DR_STEP)) {
		dr6 &= ~(unsigned long)DR_STEP;
		regs->flags &= ~X86_EFLAGS_TF;
	}
out:
	irqentry_nmi_exit(regs, irq_state);
	local_db_restore(dr7);
}

static void exc_debug_user(struct pt_regs *regs, unsigned long dr6)
{
	WARN_ON_ONCE(!user_mode(regs));
	irqentry_enter_from_user_mode(regs);
	// Not built yet: the task's virtual DR6 and branch-step state, and bus-lock detection.
	bool icebp = !dr6;
	if (!notify_debug(regs, &dr6)) {
		local_irq_enable();
		if ((dr6 & (DR_STEP | DR_TRAP_BITS)) || icebp)
			report_and_force_sig(SIGTRAP,
			                     (dr6 & DR_STEP) ? TRAP_TRACE : (dr6 & DR_TRAP_BITS) ? TRAP_HWBKPT : TRAP_BRKPT,
			                     error_get_trap_addr(regs));
		local_irq_disable();
	}
	irqentry_exit_to_user_mode(regs);
}

DEFINE_IDTENTRY_IST(exc_debug)
{
	exc_debug_kernel(regs, debug_read_clear_dr6());
}

DEFINE_IDTENTRY_NOIST(exc_debug)
{
	exc_debug_user(regs, debug_read_clear_dr6());
}

/* ---- Machine check --------------------------------------------------------------------------- */

// Not built yet: machine-check handling. These give way to the machine-check code's handlers;
// until it exists a machine check stops the system.
extern "C" __weak void exc_machine_check(struct pt_regs *regs)
{
	die("machine check", regs, 0);
	panic("Machine check");
}

extern "C" __weak void noist_exc_machine_check(struct pt_regs *regs)
{
	exc_machine_check(regs);
}

/* ---- Virtualization exception ---------------------------------------------------------------- */

DEFINE_IDTENTRY_RAW(exc_virtualization_exception)
{
	// Not built yet: trust-domain guest support; no #VE is handled by it.
	irqentry_state_t state = irqentry_enter(regs);
	cond_local_irq_enable(regs);
	if (user_mode(regs)) {
		set_trap_state(X86_TRAP_VE, 0);
		show_signal("", "VE fault", regs, 0);
		report_and_force_sig(SIGSEGV, 0, nullptr);
	} else if (!gp_try_fixup_and_notify(regs, X86_TRAP_VE, 0, "VE fault", 0)) {
		die_addr("VE fault", regs, 0, 0);
	}
	cond_local_irq_disable(regs);
	irqentry_exit(regs, state);
}

/* ---- Double fault and stack overflow --------------------------------------------------------- */

extern "C" __noreturn void handle_stack_overflow(struct pt_regs *regs, unsigned long fault_address,
                                                 struct stack_info *info)
{
	const char *name = stack_type_name(info->type);

	printk(KERN_EMERG "BUG: %s stack guard page was hit at %p (stack is %p..%p)\n", name,
	       (void *)fault_address, info->begin, info->end);
	die("stack guard page", regs, 0);
	panic("%s stack guard hit", name);
}

DEFINE_IDTENTRY_DF(exc_double_fault)
{
	static const char str[] = "double fault";
	unsigned long address = read_cr2();
	struct stack_info info;

	irqentry_nmi_enter(regs);
	notify_die(DIE_TRAP, str, regs, error_code, X86_TRAP_DF, SIGSEGV);
	set_trap_state(X86_TRAP_DF, error_code);

	// A fault on the guard page below a stack whose next page up is that stack: an overflow.
	if (!get_stack_info_noinstr((unsigned long *)address, nullptr, &info) &&
	    get_stack_info_noinstr((unsigned long *)(address + PAGE_SIZE), nullptr, &info))
		handle_stack_overflow(regs, address, &info);

	pr_emerg("traps: PANIC: double fault, error_code: 0x%lx\n", error_code);
	die("double fault", regs, error_code);
	panic("Machine halted.");
}

/* ---- Frame relocation on entry from user mode ------------------------------------------------ */

extern "C" struct pt_regs *sync_regs(struct pt_regs *eregs)
{
	struct pt_regs *regs = (struct pt_regs *)current_top_of_stack() - 1;

	if (regs != eregs)
		*regs = *eregs;
	return regs;
}

extern "C" struct pt_regs *fixup_bad_iret(struct pt_regs *bad_regs)
{
	struct pt_regs tmp, *new_stack;

	/*
	 * The failed IRET's own frame (ip, cs, flags, sp, ss) sits at bad_regs->sp; the rest of the
	 * registers are those the exception saved. Together they describe the user instruction that
	 * was being returned to.
	 */
	new_stack = (struct pt_regs *)cpu_tss_rw.x86_tss.sp0 - 1;
	memcpy(&tmp.ip, (void *)bad_regs->sp, 5 * 8);
	memcpy(&tmp, bad_regs, __builtin_offsetof(struct pt_regs, ip));
	*new_stack = tmp;
	BUG_ON(!user_mode(new_stack));
	return new_stack;
}

/* ---- Set-up ---------------------------------------------------------------------------------- */

static struct notifier_block kernel_offset_notifier = { dump_kernel_offset, nullptr, 0 };

extern "C" void __init trap_init(void)
{
	setup_cpu_entry_areas();
	cpu_init_exception_handling(true);
	idt_setup_traps();
	/*
	 * The page-fault gate belongs to the architecture set-up once the early page tables are
	 * replaced; if that has not installed it, the early page-table handler must not stay.
	 */
	idt_setup_early_pf();
	cpu_init();
	/* Every panic reports where the kernel runs relative to its link address. */
	atomic_notifier_chain_register(&panic_notifier_list, &kernel_offset_notifier);
}
