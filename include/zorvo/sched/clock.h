/* The scheduler clock: nanoseconds since boot on the current CPU. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
u64 local_clock(void);
void sched_clock_init(void);
__END_C
