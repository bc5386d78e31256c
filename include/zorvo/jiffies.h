/*
 * The tick count: jiffies, the tick rate and the conversions between jiffies and other units.
 * HZ and USER_HZ are both 100: a jiffy is 10 ms, and clock ticks seen by user programs are jiffies.
 * Every comparison of tick counts is a signed difference, correct across the counter's wrap.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/time64.h>

#define HZ 100
#define USER_HZ 100
#define TICK_NSEC (NSEC_PER_SEC / HZ)
#define TICK_USEC (USEC_PER_SEC / HZ)

/* The count at boot: five minutes before the 32-bit wrap, so that wrap bugs show early. */
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))

/* The largest timeout a conversion gives for an out-of-range input: 2^62 - 2. */
#define MAX_JIFFY_OFFSET ((unsigned long)((__LONG_MAX__ >> 1) - 1))
/* The largest second count timespec64_to_jiffies converts exactly. */
#define MAX_SEC_IN_JIFFIES 2748779067L

__BEGIN_C
/* Ticks since boot plus INITIAL_JIFFIES; advanced by the timer tick. */
extern volatile u64 jiffies_64;
__END_C
static inline u64 get_jiffies_64(void) { return jiffies_64; }
#define jiffies ((unsigned long)get_jiffies_64())

#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#define time_in_range(a, b, c) (time_after_eq(a, b) && time_before_eq(a, c))
#define time_after64(a, b) ((s64)((b) - (a)) < 0)
#define time_before64(a, b) time_after64(b, a)
#define time_after_eq64(a, b) ((s64)((a) - (b)) >= 0)
#define time_before_eq64(a, b) time_after_eq64(b, a)
#define time_is_before_jiffies(a) time_after(jiffies, a)
#define time_is_after_jiffies(a) time_before(jiffies, a)
#define time_is_before_eq_jiffies(a) time_after_eq(jiffies, a)
#define time_is_after_eq_jiffies(a) time_before_eq(jiffies, a)

__BEGIN_C
unsigned int jiffies_to_msecs(const unsigned long j);
unsigned int jiffies_to_usecs(const unsigned long j);
u64 jiffies64_to_msecs(u64 j);
u64 jiffies64_to_nsecs(u64 j);
/* Rounded up; a negative m (as a signed int) gives MAX_JIFFY_OFFSET. */
unsigned long __msecs_to_jiffies(const unsigned int m);
/* Rounded up; more than 4,294,947,296 us gives MAX_JIFFY_OFFSET. */
unsigned long __usecs_to_jiffies(const unsigned int u);
/* Truncated. */
unsigned long nsecs_to_jiffies(u64 n);
u64 nsecs_to_jiffies64(u64 n);
u64 nsec_to_clock_t(u64 x);
unsigned long jiffies_to_clock_t(unsigned long x);
unsigned long clock_t_to_jiffies(unsigned long x);
u64 jiffies_64_to_clock_t(u64 x);
/* Rounded up to whole jiffies; seconds above MAX_SEC_IN_JIFFIES saturate. */
unsigned long timespec64_to_jiffies(const struct timespec64 *value);
void jiffies_to_timespec64(const unsigned long jiffies_, struct timespec64 *value);
__END_C

static inline unsigned long msecs_to_jiffies(const unsigned int m) { return __msecs_to_jiffies(m); }
static inline unsigned long usecs_to_jiffies(const unsigned int u) { return __usecs_to_jiffies(u); }
