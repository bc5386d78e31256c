/* The tick count: jiffies, the tick rate and conversions to and from it. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#define HZ 100
#define MSEC_PER_SEC 1000UL
#define NSEC_PER_SEC 1000000000ULL

/* The count at boot: five minutes before the 32-bit wrap, so that wrap bugs show early. */
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))

__BEGIN_C
/* Ticks since boot plus INITIAL_JIFFIES; advanced by the timer tick. */
extern volatile u64 jiffies_64;
__END_C
static inline u64 get_jiffies_64(void) { return jiffies_64; }
#define jiffies ((unsigned long)get_jiffies_64())

/* Milliseconds to jiffies, rounded up to whole jiffies. */
static inline unsigned long msecs_to_jiffies(unsigned int m)
{
	return ((unsigned long)m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

/* Whether tick count a is later than b, correct across the counter's wrap. */
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
