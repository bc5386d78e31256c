/*
 * The scheduler clock: nanoseconds per CPU, built on the architecture's raw sched_clock. While the
 * raw clock is stable it is used with a constant offset; otherwise each CPU keeps a filtered copy
 * anchored to the monotonic time at every tick, never decreasing and never more than a tick ahead.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* One CPU's anchor and the last value its filtered clock returned. */
struct sched_clock_data {
	u64 tick_raw;  /* raw sched_clock at the last anchor */
	u64 tick_gtod; /* monotonic time at the same moment */
	u64 clock;     /* last filtered value; written only by compare-and-exchange */
};

/* How far the filtered clock may run ahead of its anchor: one tick of the 100 Hz clock. */
#define SCHED_CLOCK_TICK_NSEC 10000000ULL

__BEGIN_C
/* The architecture's raw clock (the time-stamp counter scaled to nanoseconds). */
u64 sched_clock(void);
u64 sched_clock_noinstr(void);

u64 sched_clock_cpu(int cpu);
u64 local_clock(void);
u64 running_clock(void);
bool sched_clock_stable(void);
void clear_sched_clock_stable(void);
void sched_clock_tick(void);
void sched_clock_tick_stable(void);
void sched_clock_idle_sleep_event(void);
void sched_clock_idle_wakeup_event(void);
void sched_clock_init(void);
int sched_clock_init_late(void);

/*
 * One filtered step: the value the clock moves to from old, given the anchor (already offset
 * into the filtered time scale) and the raw clock's advance since the anchor.
 */
u64 sched_clock_clamp(u64 old, u64 gtod, s64 raw_delta);
__END_C
