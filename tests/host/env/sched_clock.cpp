// Host stand-in for the scheduler clock: a value the test sets (nanoseconds since boot).
#include <zorvo/sched/clock.h>
#include "sched_clock.h"
#include <zorvo/jiffies.h>

u64 host_local_clock_ns;

extern "C" u64 local_clock(void) { return host_local_clock_ns; }

// The tick count stands where a test puts it (no timer tick on the host).
__attribute__((weak)) volatile u64 jiffies_64;
