/* User-visible time layouts and clock ids. */
#pragma once
#include <zorvo/types.h>

typedef int __kernel_clockid_t;
typedef long long __kernel_time64_t;

/* Clock ids. */
#define CLOCK_REALTIME 0
#define CLOCK_MONOTONIC 1
#define CLOCK_PROCESS_CPUTIME_ID 2
#define CLOCK_THREAD_CPUTIME_ID 3
#define CLOCK_MONOTONIC_RAW 4
#define CLOCK_REALTIME_COARSE 5
#define CLOCK_MONOTONIC_COARSE 6
#define CLOCK_BOOTTIME 7
#define CLOCK_REALTIME_ALARM 8
#define CLOCK_BOOTTIME_ALARM 9
#define CLOCK_TAI 11
#define MAX_CLOCKS 16

#define TIMER_ABSTIME 1

/* The 16-byte time value of the system calls. */
struct __kernel_timespec {
	__kernel_time64_t tv_sec;
	long long tv_nsec;
};
static_assert(sizeof(struct __kernel_timespec) == 16);

/* The 8-byte form of the 32-bit calls. */
struct old_timespec32 {
	s32 tv_sec;
	s32 tv_nsec;
};
static_assert(sizeof(struct old_timespec32) == 8);

struct __kernel_itimerspec {
	struct __kernel_timespec it_interval;
	struct __kernel_timespec it_value;
};
static_assert(sizeof(struct __kernel_itimerspec) == 32);

struct old_itimerspec32 {
	struct old_timespec32 it_interval;
	struct old_timespec32 it_value;
};

struct __kernel_old_timeval {
	long tv_sec;
	long tv_usec;
};
static_assert(sizeof(struct __kernel_old_timeval) == 16);

