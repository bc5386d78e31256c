// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/interrupt.h>

// Not built yet: softirqs and tasklets.
extern "C" void __init softirq_init(void)
{
}
