// Seconds since 1970 to a Gregorian calendar date, without loops or tables.
#include <zorvo/time.h>

#define SECS_PER_HOUR (60 * 60)
#define SECS_PER_DAY (SECS_PER_HOUR * 24)

static bool is_leap(s64 year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static s64 floor_div(s64 a, s64 b)
{
	s64 q = a / b;
	return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

/*
 * The date is found in a computational calendar whose years start on 1 March (so the leap day
 * ends the year) and whose 400-year eras start on 0000-03-01: within an era every step is an
 * affine function of the day number with a small quotient, computed by multiplication and shifts.
 */
extern "C" void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	s64 days = floor_div(totalsecs, SECS_PER_DAY);
	s64 rem = totalsecs - days * SECS_PER_DAY + offset;

	while (rem < 0) {
		rem += SECS_PER_DAY;
		--days;
	}
	while (rem >= SECS_PER_DAY) {
		rem -= SECS_PER_DAY;
		++days;
	}

	result->tm_hour = (int)(rem / SECS_PER_HOUR);
	rem %= SECS_PER_HOUR;
	result->tm_min = (int)(rem / 60);
	result->tm_sec = (int)(rem % 60);

	// 1970-01-01 was a Thursday.
	int wday = (int)((days + 4) % 7);
	result->tm_wday = wday < 0 ? wday + 7 : wday;

	// Day number from 0000-03-01 of the computational calendar: 719468 days before 1970-01-01.
	s64 n = days + 719468;
	s64 era = floor_div(n, 146097);
	u32 doe = (u32)(n - era * 146097); /* day of the era, 0 ... 146096 */

	u32 n1 = 4 * doe + 3;
	u32 century = n1 / 146097;
	u32 nc = n1 % 146097 / 4; /* day of the century */
	u32 n2 = 4 * nc + 3;
	u64 p2 = 2939745ULL * n2;
	u32 yoc = (u32)(p2 >> 32);		     /* year of the century */
	u32 ny = (u32)p2 / 2939745 / 4;		     /* day of the year from 1 March */
	u32 n3 = 2141 * ny + 197913;
	u32 month = n3 >> 16;			     /* 3 ... 14 */
	u32 mday = (n3 & 0xffff) / 2141 + 1;
	bool jan_feb = ny >= 306;

	s64 year = era * 400 + 100 * century + yoc + (jan_feb ? 1 : 0);
	result->tm_year = (long)(year - 1900);
	result->tm_mon = (int)(jan_feb ? month - 12 : month) - 1;
	result->tm_mday = (int)mday;
	result->tm_yday = jan_feb ? (int)(ny - 306) : (int)ny + 59 + (is_leap(year) ? 1 : 0);
}
