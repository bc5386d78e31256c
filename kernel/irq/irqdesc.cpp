// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/irq.h>

// Not built yet: interrupt descriptors.
extern "C" void __init early_irq_init(void)
{
}
