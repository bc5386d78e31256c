// The fatal stop of the kernel.
#include <stdarg.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/sprintf.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>

// Not built yet: notifiers, other CPUs, the reboot timeout and taint; this form logs and halts.
extern "C" void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list args;
	local_irq_disable();
	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	pr_emerg("Kernel panic - not syncing: %s\n", buf);
	for (;;)
		native_halt();
}
