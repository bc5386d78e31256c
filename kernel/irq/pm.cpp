// Interrupts over system suspend and resume.
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/interrupt.h>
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
