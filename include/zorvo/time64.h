/* Seconds-and-nanoseconds time values and the unit constants every time conversion uses. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#define MSEC_PER_SEC 1000L
#define USEC_PER_MSEC 1000L
#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L
#define PSEC_PER_SEC 1000000000000LL
#define FSEC_PER_SEC 1000000000000000LL

typedef s64 time64_t;
typedef u64 timeu64_t;

#define TIME64_MAX ((s64)~((u64)1 << 63))
#define TIME64_MIN (-TIME64_MAX - 1)
/* The largest second count a ktime_t (signed 64-bit nanoseconds) can hold. */
#define KTIME_SEC_MAX (TIME64_MAX / NSEC_PER_SEC)
#define KTIME_SEC_MIN (TIME64_MIN / NSEC_PER_SEC)
/* Wall time may be set up to 30 years short of the ktime limit, so the clock cannot run into it. */
#define TIME_UPTIME_SEC_MAX (30LL * 365 * 24 * 3600)
#define TIME_SETTOD_SEC_MAX (KTIME_SEC_MAX - TIME_UPTIME_SEC_MAX)

struct timespec64 {
	time64_t tv_sec; /* seconds */
	long tv_nsec;	 /* nanoseconds, 0 ... 999,999,999 when normalised */
};

struct itimerspec64 {
	struct timespec64 it_interval;
	struct timespec64 it_value;
};

static inline bool timespec64_equal(const struct timespec64 *a, const struct timespec64 *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

/* <0, 0 or >0 as a is before, equal to or after b. */
static inline int timespec64_compare(const struct timespec64 *a, const struct timespec64 *b)
{
	if (a->tv_sec < b->tv_sec)
		return -1;
	if (a->tv_sec > b->tv_sec)
		return 1;
	return (int)(a->tv_nsec - b->tv_nsec);
}

static inline bool timespec64_valid(const struct timespec64 *ts)
{
	return ts->tv_sec >= 0 && (unsigned long)ts->tv_nsec < (unsigned long)NSEC_PER_SEC;
}

/* Valid and small enough to be held as a ktime_t. */
static inline bool timespec64_valid_strict(const struct timespec64 *ts)
{
	return timespec64_valid(ts) && ts->tv_sec < KTIME_SEC_MAX;
}

static inline bool timespec64_valid_settod(const struct timespec64 *ts)
{
	return timespec64_valid(ts) && ts->tv_sec < TIME_SETTOD_SEC_MAX;
}

/* Nanoseconds, saturated at the ktime limits. */
static inline s64 timespec64_to_ns(const struct timespec64 *ts)
{
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return TIME64_MAX;
	if (ts->tv_sec <= KTIME_SEC_MIN)
		return TIME64_MIN;
	return ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec;
}

__BEGIN_C
/* Carries nsec into sec until 0 <= nsec < NSEC_PER_SEC. */
void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec);
/* Floor division: a negative n gives negative seconds and 0 <= nanoseconds < NSEC_PER_SEC. */
struct timespec64 ns_to_timespec64(s64 nsec);
/* Normalised sum, or {TIME64_MAX, 0} on overflow. */
struct timespec64 timespec64_add_safe(const struct timespec64 lhs, const struct timespec64 rhs);
__END_C

static inline struct timespec64 timespec64_add(struct timespec64 a, struct timespec64 b)
{
	struct timespec64 r;
	set_normalized_timespec64(&r, a.tv_sec + b.tv_sec, (s64)a.tv_nsec + b.tv_nsec);
	return r;
}

static inline struct timespec64 timespec64_sub(struct timespec64 a, struct timespec64 b)
{
	struct timespec64 r;
	set_normalized_timespec64(&r, a.tv_sec - b.tv_sec, (s64)a.tv_nsec - b.tv_nsec);
	return r;
}
