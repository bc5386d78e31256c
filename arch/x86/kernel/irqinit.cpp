// Interrupt vectors and controllers.
#include <zorvo/init.h>
#include <asm/irq.h>

// Not built yet: interrupt vectors and controllers.
extern "C" void __init init_IRQ(void)
{
}
