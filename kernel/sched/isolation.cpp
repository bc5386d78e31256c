// CPU isolation.
#include <zorvo/init.h>
#include <zorvo/sched/isolation.h>

// Not built yet: CPU isolation.
extern "C" void __init housekeeping_init(void)
{
}
