// Accounting of interrupts nobody handled, and waiting for a poller.
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include "internals.h"

// Not built yet: spurious-interrupt detection (counting unhandled events, disabling a line that
// keeps firing unhandled, "irqpoll" and "noirqdebug"); handler results are not accounted.
extern "C" void note_interrupt(struct irq_desc *, irqreturn_t)
{
}

// Not built yet: polling of misrouted interrupts; with no poller, IRQS_POLL_INPROGRESS is never
// set and this is never reached, so the event is not run.
extern "C" bool irq_wait_for_poll(struct irq_desc *)
{
	return false;
}
