/* What the timekeeping core asks of the NTP clock discipline. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/timekeeping.h>
#include <zorvo/jiffies.h>

/* Not built yet: the NTP clock discipline and adjtimex; no steering, no leap seconds. */
static inline void ntp_init(void) {}
static inline void ntp_clear(void) {}
/* The length of a tick in nanoseconds with a 32-bit fraction: exactly 10 ms while nothing steers. */
static inline u64 ntp_tick_length(void) { return (u64)TICK_NSEC << 32; }
static inline ktime_t ntp_get_next_leap(void) { return KTIME_MAX; }
static inline int second_overflow(s64) { return 0; }
