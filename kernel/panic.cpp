// Panics, oops bracketing and warnings. A panic stops the system: it reports, lets the panic
// notifiers run, flushes the consoles and restarts the machine after the panic timeout (or never).
// Warnings report and taint but let the system go on.
#include <stdarg.h>
#include <zorvo/bug.h>
#include <zorvo/console.h>
#include <zorvo/delay.h>
#include <zorvo/init.h>
#include <zorvo/kdebug.h>
#include <zorvo/moduleparam.h>
#include <zorvo/notifier.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/sched.h>
#include <zorvo/reboot.h>
#include <zorvo/smp.h>
#include <zorvo/spinlock.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/special_insns.h>

#define PANIC_TIMER_STEP 100 /* ms */
#define PANIC_BLINK_INTERVAL 200 /* ms between LED toggles */

extern "C" {
int panic_cpu_id = -1;
int panic_timeout = 1;
unsigned long panic_print;
int pause_on_oops;
int panic_on_warn;
int panic_on_oops = 1;
bool crash_kexec_post_notifiers;
unsigned int warn_limit;
int sysctl_oops_all_cpu_backtrace;
int warn_count;
bool panic_backtrace_active;
long (*panic_blink)(int state);
ATOMIC_NOTIFIER_HEAD(panic_notifier_list);
}

core_param(panic, panic_timeout, int, 0644);
core_param(panic_print, panic_print, ulong, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);
core_param(panic_on_warn, panic_on_warn, int, 0644);
core_param(crash_kexec_post_notifiers, crash_kexec_post_notifiers, bool, 0644);
// Not built yet: sysctl registration; kernel.oops_all_cpu_backtrace and kernel.warn_limit (and the
// sysctl views of the settings above) keep their boot values.

// "oops=panic": make every oops a panic (already the default). Other values are ignored.
static int __init oops_setup(char *s)
{
	if (!s)
		return -22;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup);

static inline int this_cpu(void)
{
	return (int)raw_smp_processor_id();
}

/* ---- Panic ownership ------------------------------------------------------------------------ */

extern "C" bool panic_try_start(void)
{
	int old_cpu = -1;

	return __atomic_compare_exchange_n(&panic_cpu_id, &old_cpu, this_cpu(), false, __ATOMIC_SEQ_CST,
	                                   __ATOMIC_SEQ_CST);
}

extern "C" void panic_reset(void)
{
	__atomic_store_n(&panic_cpu_id, -1, __ATOMIC_SEQ_CST);
}

extern "C" bool panic_on_this_cpu(void)
{
	return __atomic_load_n(&panic_cpu_id, __ATOMIC_SEQ_CST) == this_cpu();
}

extern "C" bool panic_on_other_cpu(void)
{
	int cpu = __atomic_load_n(&panic_cpu_id, __ATOMIC_SEQ_CST);

	return cpu != -1 && cpu != this_cpu();
}

// A CPU that lost the race to panic stops for good.
static __noreturn void panic_smp_self_stop(void)
{
	for (;;)
		cpu_relax();
}

static long no_blink(int)
{
	return 0;
}

// Blinks until the counter reaches limit_ms (forever for a negative limit); i and i_next carry
// the blink state across calls.
static void panic_blink_loop(long limit_ms, long *i, long *i_next, int *state)
{
	for (; limit_ms < 0 || *i < limit_ms; *i += PANIC_TIMER_STEP) {
		if (*i >= *i_next) {
			*state ^= 1;
			*i += panic_blink(*state);
			*i_next = *i + PANIC_BLINK_INTERVAL;
		}
		mdelay(PANIC_TIMER_STEP);
	}
}

extern "C" void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list args;
	long i = 0, i_next = 0;
	int state = 0;
	bool post_notifiers = crash_kexec_post_notifiers;

	/* A warning inside the panic path must not panic again. */
	if (panic_on_warn)
		panic_on_warn = 0;

	local_irq_disable();
	/* A panic on another CPU wins; on this CPU (from nmi_panic) the panic goes on. */
	if (!panic_try_start() && !panic_on_this_cpu())
		panic_smp_self_stop();

	console_verbose();
	bust_spinlocks(1);
	va_start(args, fmt);
	int len = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = '\0';

	pr_emerg("Kernel panic - not syncing: %s\n", buf);
	// Not built yet: crash kernels, which would be started here (or after the notifiers).
	(void)post_notifiers;

	if (panic_print & PANIC_PRINT_ALL_CPU_BT) {
		panic_backtrace_active = true;
		// Not built yet: NMI backtraces of the other CPUs.
		panic_backtrace_active = false;
	}
	// Not built yet: stopping the other CPUs; only the boot CPU runs.

	printk_legacy_allow_panic_sync();
	atomic_notifier_call_chain(&panic_notifier_list, 0, buf);
	// Not built yet: the task, memory, timer, trace-buffer and blocked-task reports selected by
	// panic_print, and the message dumpers.

	console_unblank();
	debug_locks_off();
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	if (panic_print & PANIC_PRINT_ALL_PRINTK_MSG)
		console_flush_on_panic(CONSOLE_REPLAY_ALL);

	if (!panic_blink)
		panic_blink = no_blink;

	if (panic_timeout > 0) {
		pr_emerg("Rebooting in %d seconds..\n", panic_timeout);
		panic_blink_loop((long)panic_timeout * 1000, &i, &i_next, &state);
	}
	if (panic_timeout != 0) {
		// Not built yet: the panic reboot mode; the machine restarts the default way.
		machine_emergency_restart();
	}

	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", buf);
	printk_suppressed = true;
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	// Not built yet: non-blocking consoles, whose unsafe atomic flush would follow.

	local_irq_enable();
	panic_blink_loop(-1, &i, &i_next, &state);
	for (;;)
		;
}

extern "C" void nmi_panic(struct pt_regs *, const char *msg)
{
	if (panic_try_start())
		panic("%s", msg);
	else if (panic_on_other_cpu())
		panic_smp_self_stop(); // Not built yet: the NMI stop that saves this CPU's state.
}

/* ---- Oopses ---------------------------------------------------------------------------------- */

static DEFINE_RAW_SPINLOCK(pause_on_oops_lock);
static int oops_pause_active;    /* protected by pause_on_oops_lock */
static int oops_pause_countdown; /* protected by pause_on_oops_lock */

static void do_oops_enter_exit(void)
{
	unsigned long flags;

	if (!pause_on_oops)
		return;

	raw_spin_lock_irqsave(&pause_on_oops_lock, flags);
	if (!oops_pause_active) {
		/* This CPU is the first to oops: it prints freely. */
		oops_pause_active = 1;
	} else if (!oops_pause_countdown) {
		/* This CPU keeps the others waiting for pause_on_oops seconds. */
		oops_pause_countdown = pause_on_oops;
		do {
			raw_spin_unlock(&pause_on_oops_lock);
			mdelay(1000);
			raw_spin_lock(&pause_on_oops_lock);
		} while (--oops_pause_countdown);
		oops_pause_active = 0;
	} else {
		/* Someone else counts: wait until the countdown ends. */
		while (oops_pause_countdown) {
			raw_spin_unlock(&pause_on_oops_lock);
			mdelay(1);
			raw_spin_lock(&pause_on_oops_lock);
		}
	}
	raw_spin_unlock_irqrestore(&pause_on_oops_lock, flags);
}

extern "C" bool oops_may_print(void)
{
	return READ_ONCE(oops_pause_active) == 0;
}

static void print_oops_end_marker(void)
{
	pr_warn("---[ end trace %016llx ]---\n", 0ULL);
}

extern "C" void oops_enter(void)
{
	// Not built yet: emergency printing sections of the non-blocking consoles, and the tracer.
	debug_locks_off();
	do_oops_enter_exit();
	// Not built yet: all-CPU backtraces (kernel.oops_all_cpu_backtrace); only this CPU runs.
}

extern "C" void oops_exit(void)
{
	do_oops_enter_exit();
	print_oops_end_marker();
	// Not built yet: the message dumpers, which would get the oops here.
}

/* ---- Warnings -------------------------------------------------------------------------------- */

extern "C" void check_panic_on_warn(const char *origin)
{
	unsigned int limit;

	if (panic_on_warn)
		panic("%s: panic_on_warn set ...\n", origin);

	limit = READ_ONCE(warn_limit);
	if (__atomic_add_fetch(&warn_count, 1, __ATOMIC_RELAXED) >= (int)limit && limit)
		panic("%s: system warned too often (kernel.warn_limit is %d)", origin, limit);
}

extern "C" void __warn(const char *file, int line, void *caller, unsigned int taint,
                       struct pt_regs *regs, struct warn_args *args)
{
	// Not built yet: emergency printing sections and the tracer's stop-on-warning switch.
	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", this_cpu(), task_pid_nr(current), file, line,
		        caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", this_cpu(), task_pid_nr(current), caller);

	if (args)
		vprintk(args->fmt, args->args);

	print_modules();
	if (regs) {
		show_regs(regs);
		check_panic_on_warn("kernel");
	} else {
		check_panic_on_warn("kernel");
		dump_stack();
	}
	print_oops_end_marker();
	// Not built yet: the error_report_end trace event.
	add_taint(taint, LOCKDEP_STILL_OK);
}

extern "C" void __warn_printk(const char *fmt, ...)
{
	va_list args;

	// Not built yet: RCU's watching state, which would be entered for the message.
	pr_warn("------------[ cut here ]------------\n");
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

extern "C" __noreturn void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB", __builtin_return_address(0));
}

/* ---- Stand-ins for services of other parts of the kernel -------------------------------------- */

// Not built yet: the module loader. No module is ever loaded, so the list is empty; the loader's
// own version replaces this one.
extern "C" __weak void print_modules(void)
{
	printk(KERN_DEFAULT "Modules linked in:\n");
}

