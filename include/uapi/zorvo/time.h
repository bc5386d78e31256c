/* The timezone of the time-of-day calls. */
#pragma once
#include <uapi/zorvo/time_types.h>

struct timezone {
	int tz_minuteswest; /* minutes west of Greenwich */
	int tz_dsttime;	    /* type of daylight-saving correction */
};
static_assert(sizeof(struct timezone) == 8);
