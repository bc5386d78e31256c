// dump_stack: a banner naming the CPU, the task and the kernel, then the current call trace.
#include <stdarg.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/cred.h>
#include <zorvo/sched.h>
#include <zorvo/smp.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <zorvo/utsname.h>
#include <asm/irqflags.h>
#include <asm/stacktrace.h>

static char dump_stack_arch_desc_str[128];

extern "C" void dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

extern "C" void dump_stack_print_info(const char *log_lvl)
{
	const char *version = init_uts_ns.name.version;

	// Not built yet: crash kernels.
	printk("%sCPU: %d UID: %u PID: %d Comm: %.20s %s%s %s %.*s%s\n", log_lvl, raw_smp_processor_id(),
	       current->cred ? __kuid_val(current->cred->uid) : 0u,
	       task_pid_nr(current), current->comm, "", print_tainted(), init_uts_ns.name.release, (int)strcspn(version, " "),
	       version, "");
	if (get_taint())
		printk("%s%s\n", log_lvl, print_tainted_verbose());
	if (dump_stack_arch_desc_str[0] != '\0')
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
	// Not built yet: workqueue workers and stopper threads, whose details would follow.
}

extern "C" void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

static void __dump_stack(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
	show_stack(nullptr, nullptr, log_lvl);
}

extern "C" void dump_stack_lvl(const char *log_lvl)
{
	bool in_panic = panic_on_this_cpu();
	unsigned long flags = 0;

	/*
	 * The CPU-sync lock keeps dumps of different CPUs apart. The panic CPU does not take it:
	 * the other CPUs are stopped and one of them may hold it.
	 */
	if (!in_panic) {
		for (;;) {
			flags = native_save_fl();
			native_irq_disable();
			if (__printk_cpu_sync_try_get())
				break;
			if (flags & X86_EFLAGS_IF)
				native_irq_enable();
			__printk_cpu_sync_wait();
		}
	}
	__dump_stack(log_lvl);
	if (!in_panic) {
		__printk_cpu_sync_put();
		if (flags & X86_EFLAGS_IF)
			native_irq_enable();
	}
}

extern "C" void dump_stack(void)
{
	dump_stack_lvl(KERN_DEFAULT);
}
