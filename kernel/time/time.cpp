// Conversions between jiffies and other time units, normalised seconds-and-nanoseconds values and
// Gregorian dates.
#include <zorvo/jiffies.h>
#include <zorvo/time.h>
#include <zorvo/time64.h>
#include <zorvo/ktime.h>
#include <zorvo/timekeeping.h>
#include <zorvo/capability.h>
#include <zorvo/errno.h>

struct timezone sys_tz;

extern "C" unsigned int jiffies_to_msecs(const unsigned long j)
{
	return (unsigned int)(j * (MSEC_PER_SEC / HZ));
}

extern "C" unsigned int jiffies_to_usecs(const unsigned long j)
{
	return (unsigned int)(j * (USEC_PER_SEC / HZ));
}

extern "C" u64 jiffies64_to_msecs(const u64 j)
{
	return j * (MSEC_PER_SEC / HZ);
}

extern "C" u64 jiffies64_to_nsecs(const u64 j)
{
	return j * (u64)TICK_NSEC;
}

extern "C" unsigned long __msecs_to_jiffies(const unsigned int m)
{
	// A negative count is a caller's "forever" (or a bug): the longest timeout there is.
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return ((unsigned long)m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

extern "C" unsigned long __usecs_to_jiffies(const unsigned int u)
{
	// Above this the rounded-up count would exceed what a 32-bit microsecond value can mean.
	if (u > 4294947296U)
		return MAX_JIFFY_OFFSET;
	return ((unsigned long)u + (USEC_PER_SEC / HZ) - 1) / (USEC_PER_SEC / HZ);
}

extern "C" unsigned long nsecs_to_jiffies(u64 n)
{
	return (unsigned long)(n / (u64)TICK_NSEC);
}

extern "C" u64 nsecs_to_jiffies64(u64 n)
{
	return n / (u64)TICK_NSEC;
}

extern "C" u64 nsec_to_clock_t(u64 x)
{
	return x / (NSEC_PER_SEC / USER_HZ);
}

// USER_HZ equals HZ: clock ticks and jiffies are the same unit.
static_assert(USER_HZ == HZ);
extern "C" unsigned long jiffies_to_clock_t(unsigned long x) { return x; }
extern "C" unsigned long clock_t_to_jiffies(unsigned long x) { return x; }
extern "C" u64 jiffies_64_to_clock_t(u64 x) { return x; }

/*
 * Seconds and nanoseconds to jiffies through fixed point: seconds scaled by HZ << 25, nanoseconds
 * (rounded up to a whole tick) by 2^54 / TICK_NSEC then brought to the same 25-bit scale.
 */
#define SEC_JIFFIE_SC 25
#define NSEC_CONVERSION 1801439851ULL /* 2^54 / TICK_NSEC, rounded up */
#define NSEC_JIFFIE_SC 29

extern "C" unsigned long timespec64_to_jiffies(const struct timespec64 *value)
{
	u64 sec = (u64)value->tv_sec;
	long nsec = value->tv_nsec + TICK_NSEC - 1;

	// Past this the scaled seconds would overflow: the longest timeout that still converts.
	if (value->tv_sec > MAX_SEC_IN_JIFFIES)
		return 274877906800UL;
	return (unsigned long)(((sec * ((u64)HZ << SEC_JIFFIE_SC)) + (((u64)nsec * NSEC_CONVERSION) >> NSEC_JIFFIE_SC)) >>
			       SEC_JIFFIE_SC);
}

extern "C" void jiffies_to_timespec64(const unsigned long jiffies_, struct timespec64 *value)
{
	u64 ns = (u64)jiffies_ * (u64)TICK_NSEC;
	value->tv_sec = (time64_t)(ns / NSEC_PER_SEC);
	value->tv_nsec = (long)(ns % NSEC_PER_SEC);
}

extern "C" void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		// The compiler must not turn the loops into a division: the common case is one step.
		asm("" : "+rm"(nsec));
		nsec -= NSEC_PER_SEC;
		sec = (time64_t)((u64)sec + 1); /* wraps: the safe addition detects it */
	}
	while (nsec < 0) {
		asm("" : "+rm"(nsec));
		nsec += NSEC_PER_SEC;
		sec = (time64_t)((u64)sec - 1);
	}
	ts->tv_sec = sec;
	ts->tv_nsec = (long)nsec;
}

extern "C" struct timespec64 ns_to_timespec64(s64 nsec)
{
	struct timespec64 ts = {0, 0};

	if (likely(nsec > 0)) {
		ts.tv_sec = (time64_t)((u64)nsec / NSEC_PER_SEC);
		ts.tv_nsec = (long)((u64)nsec % NSEC_PER_SEC);
	} else if (nsec < 0) {
		// Floor division: the remainder is made non-negative by borrowing one second.
		// Negating through u64 keeps S64_MIN defined.
		u64 neg = -(u64)nsec;
		s64 rem = (s64)((neg - 1) % NSEC_PER_SEC) + 1;
		ts.tv_sec = -(time64_t)((neg - 1) / NSEC_PER_SEC) - 1;
		ts.tv_nsec = (long)(NSEC_PER_SEC - rem);
	}
	return ts;
}

extern "C" struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec)
{
	struct timespec64 ts = ns_to_timespec64(nsec);
	struct __kernel_old_timeval tv;

	tv.tv_sec = ts.tv_sec;
	tv.tv_usec = ts.tv_nsec / 1000;
	return tv;
}

extern "C" struct timespec64 timespec64_add_safe(const struct timespec64 lhs, const struct timespec64 rhs)
{
	struct timespec64 res;

	set_normalized_timespec64(&res, (time64_t)((u64)lhs.tv_sec + (u64)rhs.tv_sec), (s64)lhs.tv_nsec + rhs.tv_nsec);
	if (unlikely(res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec)) {
		res.tv_sec = TIME64_MAX;
		res.tv_nsec = 0;
	}
	return res;
}

extern "C" ktime_t ktime_add_safe(const ktime_t lhs, const ktime_t rhs)
{
	ktime_t res = (ktime_t)ktime_add_unsafe(lhs, rhs);

	if (res < 0 || res < lhs || res < rhs)
		res = KTIME_MAX;
	return res;
}

extern "C" time64_t mktime64(const unsigned int year0, const unsigned int mon0, const unsigned int day,
			     const unsigned int hour, const unsigned int min, const unsigned int sec)
{
	unsigned int mon = mon0, year = year0;

	// March is month 1, so the leap day is the last day of the year.
	if (0 >= (int)(mon -= 2)) {
		mon += 12;
		year -= 1;
	}
	s64 days = (s64)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) + (s64)year * 365 - 719499;
	return ((days * 24 + hour) * 60 + min) * 60 + sec;
}

/*
 * Not built yet: the time-of-day system calls (time, stime, gettimeofday, settimeofday, adjtimex
 * and their 32-bit forms) and the copies of time values to and from user memory; they wait for
 * the system-call table and the user-copy routines. Their kernel side is below.
 */
extern "C" int do_sys_settimeofday64(const struct timespec64 *tv, const struct timezone *tz)
{
	static bool firsttime = true;

	if (tv && !timespec64_valid_settod(tv))
		return -EINVAL;
	// Not built yet: the security hook (cap_settime); the capability is checked directly.
	if (!capable(CAP_SYS_TIME))
		return -EPERM;

	if (tz) {
		// Timezones are at most 15 hours from Greenwich.
		if (tz->tz_minuteswest > 15 * 60 || tz->tz_minuteswest < -15 * 60)
			return -EINVAL;
		sys_tz = *tz;
		// Not built yet: the vDSO data page's copy of the timezone (update_vsyscall_tz).
		if (firsttime) {
			firsttime = false;
			// Not built yet: the one-time shift of a hardware clock kept in local time
			// (timekeeping_warp_clock) when only a timezone is given.
		}
	}
	if (tv)
		return do_settimeofday64(tv);
	return 0;
}
