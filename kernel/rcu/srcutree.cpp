// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/srcu.h>

// Not built yet: sleepable RCU.
extern "C" void __init srcu_init(void)
{
}
