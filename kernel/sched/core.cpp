// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/sched.h>

// Not built yet: the scheduler.
extern "C" void __init sched_init(void)
{
}
