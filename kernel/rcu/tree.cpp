// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/rcupdate.h>

// Not built yet: RCU.
extern "C" void __init rcu_init(void)
{
}
