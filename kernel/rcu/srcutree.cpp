// Sleepable RCU.
#include <zorvo/init.h>
#include <zorvo/srcu.h>

// Not built yet: sleepable RCU.
extern "C" void __init srcu_init(void)
{
}
