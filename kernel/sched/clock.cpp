// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/sched/clock.h>

// Not built yet: the scheduler clock.
extern "C" void __init sched_clock_init(void)
{
}

#include <zorvo/sched/clock.h>

// Not built yet: a calibrated clock source; time stands at 0 until one exists.
extern "C" u64 local_clock(void)
{
	return 0;
}
