// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/sched/isolation.h>

// Not built yet: CPU isolation.
extern "C" void __init housekeeping_init(void)
{
}
