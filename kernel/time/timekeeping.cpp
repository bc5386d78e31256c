// Timekeeping.
#include <zorvo/init.h>
#include <zorvo/timekeeping.h>
#include <zorvo/sched/clock.h>

int timekeeping_suspended;

// Not built yet: timekeeping.
extern "C" void __init timekeeping_init(void)
{
}

// Not built yet: clock sources and timekeeping; monotonic time is read off the raw scheduler clock.
extern "C" ktime_t ktime_get(void)
{
	return (ktime_t)sched_clock();
}
