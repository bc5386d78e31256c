/* The tick count: jiffies, the tick rate and conversions to and from it. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/sched/clock.h>

#define HZ 100
#define MSEC_PER_SEC 1000UL
#define NSEC_PER_SEC 1000000000ULL

/*
 * Not built yet: the timer tick that advances jiffies. Until it runs, the count is read off the
 * scheduler clock: one jiffy per 10 ms since boot.
 */
static inline u64 get_jiffies_64(void) { return local_clock() / (NSEC_PER_SEC / HZ); }
#define jiffies ((unsigned long)get_jiffies_64())

/* Milliseconds to jiffies, rounded up to whole jiffies. */
static inline unsigned long msecs_to_jiffies(unsigned int m)
{
	return ((unsigned long)m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

/* Whether tick count a is later than b, correct across the counter's wrap. */
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
