// RCU.
#include <zorvo/init.h>
#include <zorvo/rcupdate.h>

// Not built yet: RCU.
extern "C" void __init rcu_init(void)
{
}
