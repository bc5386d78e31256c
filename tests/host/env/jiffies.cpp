// Host stand-in for the tick count: it stands where a test puts it (no timer tick on the host).
#include <zorvo/jiffies.h>

__attribute__((weak)) volatile u64 jiffies_64;

/*
 * Programs that convert a delay with msecs_to_jiffies but do not link the time-of-day file, whose
 * calendar names clash with the C library's: the same rounding up to whole ticks.
 */
extern "C" __attribute__((weak)) unsigned long __msecs_to_jiffies(const unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return ((unsigned long)m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}
