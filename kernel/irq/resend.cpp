// Replaying an interrupt that arrived while its line was disabled.
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include "internals.h"

// Not built yet: resending interrupts (hardware retrigger through the controller hierarchy and
// the software resend list); an event marked IRQS_PENDING while the line was disabled stays
// marked until the line fires again.
extern "C" int check_irq_resend(struct irq_desc *, bool)
{
	return 0;
}

// Not built yet: the software resend list (nothing is ever queued on it).
extern "C" void clear_irq_resend(struct irq_desc *)
{
}
