// Interrupt descriptors.
#include <zorvo/init.h>
#include <zorvo/irq.h>

// Not built yet: interrupt descriptors.
extern "C" void __init early_irq_init(void)
{
}
