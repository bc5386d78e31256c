// Host stand-in for the scheduler clock (see sched_clock.cpp).
#pragma once
#include <zorvo/types.h>

extern u64 host_local_clock_ns;
/* What each sched_clock reading adds; 0 stands for a clock that does not run yet. */
extern u64 host_sched_clock_step_ns;
