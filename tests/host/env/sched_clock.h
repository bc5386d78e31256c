// Host stand-in for the scheduler clock (see sched_clock.cpp).
#pragma once
#include <zorvo/types.h>

extern u64 host_local_clock_ns;
