/* Calendar time, the system timezone and the time-of-day calls. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/time64.h>
#include <uapi/zorvo/time.h>

/* Calendar time. */
struct tm {
	int tm_sec;  /* 0-59 (60 for a leap second) */
	int tm_min;  /* 0-59 */
	int tm_hour; /* 0-23 */
	int tm_mday; /* 1-31 */
	int tm_mon;  /* 0-11 */
	long tm_year; /* years since 1900 */
	int tm_wday; /* 0 = Sunday */
	int tm_yday; /* 0-365 */
};

__BEGIN_C
/* The system timezone set by settimeofday. */
extern struct timezone sys_tz;

/* Seconds since 1970-01-01 00:00:00 UTC of a Gregorian date (mon 1-12). */
time64_t mktime64(const unsigned int year, const unsigned int mon, const unsigned int day,
		  const unsigned int hour, const unsigned int min, const unsigned int sec);
/* totalsecs plus offset seconds east of UTC as calendar time. */
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);

struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec);
/* Sets wall time and/or the system timezone after checking both; nothing changes on an error. */
int do_sys_settimeofday64(const struct timespec64 *tv, const struct timezone *tz);
__END_C
