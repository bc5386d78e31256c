// Host stand-in for the scheduler clock: a value the test sets (nanoseconds since boot).
#include <zorvo/sched/clock.h>
#include "sched_clock.h"

u64 host_local_clock_ns;

extern "C" u64 local_clock(void) { return host_local_clock_ns; }
