// Interrupts over system suspend and resume.
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/interrupt.h>
#include <zorvo/init.h>
#include "internals.h"

// Not built yet: system suspend; no interrupt is ever armed for wake-up, so no event is claimed.
extern "C" bool irq_pm_check_wakeup(struct irq_desc *)
{
	return false;
}

// Not built yet: suspend bookkeeping of actions (no_suspend_depth, cond_suspend_depth,
// force_resume_depth); only the action count is kept.
extern "C" void irq_pm_install_action(struct irq_desc *desc, struct irqaction *)
{
	desc->nr_actions++;
}

extern "C" void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *)
{
	desc->nr_actions--;
}

// Not built yet: system-core operations (suspend and resume of the whole system); the interrupt
// layer's resume operation would be registered here.
static int __init irq_pm_init_ops(void)
{
	return 0;
}
device_initcall(irq_pm_init_ops);
