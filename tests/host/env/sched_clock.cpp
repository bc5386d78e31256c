// Host stand-in for the scheduler clock: a value the test sets (nanoseconds since boot).
#include <zorvo/sched/clock.h>
#include "sched_clock.h"

u64 host_local_clock_ns;

extern "C" u64 local_clock(void) { return host_local_clock_ns; }

// The raw clock moves on by host_sched_clock_step_ns at each reading (a microsecond unless a
// test stops it), so that a loop bounded by it ends.
u64 host_sched_clock_step_ns = 1000;
static u64 host_sched_clock_ticks;
extern "C" u64 sched_clock(void)
{
	host_sched_clock_ticks += host_sched_clock_step_ns;
	return host_local_clock_ns + host_sched_clock_ticks;
}
