// Boot glue of the x86 clocks: the late time set-up run once interrupts are usable, and the
// legacy timer interrupt (IRQ 0) driven by the HPET or the PIT.
#include <zorvo/init.h>
#include <zorvo/interrupt.h>
#include <zorvo/irqreturn.h>
#include <zorvo/clockchips.h>
#include <zorvo/printk.h>
#include <zorvo/start_kernel.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/hpet.h>
#include <asm/i8259.h>
#include <asm/time.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>

// Set by the clock code when part of its start-up must wait for interrupts and the allocator.
extern "C" { void (*late_time_init)(void); }

/* The global clock-event device (HPET or PIT) delivers its events on IRQ 0. */
static irqreturn_t timer_interrupt(int, void *)
{
	global_clock_event->event_handler(global_clock_event);
	return IRQ_HANDLED;
}

extern "C" void __init setup_default_timer_irq(void)
{
	unsigned long flags = IRQ_REQ_TIMER | IRQ_REQ_NOBALANCING | IRQ_REQ_IRQPOLL | IRQ_REQ_NO_DEBUG;

	/* Without its interrupt the legacy timer is useless, but the local APIC timer may do. */
	if (request_irq(0, timer_interrupt, flags, "timer", nullptr))
		pr_info("Failed to register legacy timer interrupt\n");
}

extern "C" void __init hpet_time_init(void)
{
	if (!hpet_enable()) {
		if (!pit_timer_init())
			return;
	}
	setup_default_timer_irq();
}

extern "C" void __init x86_late_time_init(void)
{
	/* The interrupt mode must be known before a timer is chosen, and set up after. */
	x86_init.irqs.intr_mode_select();
	x86_init.timers.timer_init();
	x86_init.irqs.intr_mode_init();
	tsc_init();
	if (boot_cpu_has(X86_FEATURE_WAITPKG))
		use_tpause_delay();
}

extern "C" void __init time_init(void)
{
	late_time_init = x86_late_time_init;
}

// Not built yet: tracing, and with it trace_init_perf_perm_irq_work_exit (the performance-counter
// permission check on the irq_work_exit event).

/* The 8259A's suspend and resume, when it is the legacy controller in use. */
extern "C" int __init i8259A_init_ops(void)
{
	// Not built yet: system-core (suspend/resume) operations; the 8259A's i8259A_suspend,
	// i8259A_resume and i8259A_shutdown are not registered anywhere.
	return 0;
}
device_initcall(i8259A_init_ops);
