/*
 * ktime_t: signed 64-bit nanoseconds. KTIME_MAX means "never"; the saturating addition
 * ktime_add_safe keeps sums of non-negative times from wrapping into the past.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/time64.h>

typedef s64 ktime_t;

#define KTIME_MAX ((s64)~((u64)1 << 63))
#define KTIME_MIN (-KTIME_MAX - 1)

static inline ktime_t ktime_set(const s64 secs, const unsigned long nsecs)
{
	if (unlikely(secs >= KTIME_SEC_MAX))
		return KTIME_MAX;
	return secs * NSEC_PER_SEC + (s64)nsecs;
}

#define ktime_sub(lhs, rhs) ((lhs) - (rhs))
#define ktime_add(lhs, rhs) ((lhs) + (rhs))
#define ktime_add_unsafe(lhs, rhs) ((u64)(lhs) + (rhs))
#define ktime_add_ns(kt, nsval) ((kt) + (nsval))
#define ktime_sub_ns(kt, nsval) ((kt) - (nsval))

static inline ktime_t timespec64_to_ktime(struct timespec64 ts) { return ktime_set(ts.tv_sec, ts.tv_nsec); }
static inline s64 ktime_to_ns(const ktime_t kt) { return kt; }
static inline ktime_t ns_to_ktime(u64 ns) { return (ktime_t)ns; }
static inline ktime_t ms_to_ktime(u64 ms) { return (ktime_t)(ms * NSEC_PER_MSEC); }
static inline ktime_t us_to_ktime(u64 us) { return (ktime_t)(us * NSEC_PER_USEC); }

static inline int ktime_compare(const ktime_t a, const ktime_t b)
{
	if (a < b)
		return -1;
	if (a > b)
		return 1;
	return 0;
}
static inline bool ktime_after(const ktime_t a, const ktime_t b) { return a > b; }
static inline bool ktime_before(const ktime_t a, const ktime_t b) { return a < b; }

/* Division toward zero of a possibly negative time. */
static inline s64 ktime_divns(const ktime_t kt, s64 div)
{
	return kt < 0 ? -(s64)((u64)-kt / (u64)div) : (s64)((u64)kt / (u64)div);
}
static inline s64 ktime_to_us(const ktime_t kt) { return ktime_divns(kt, NSEC_PER_USEC); }
static inline s64 ktime_to_ms(const ktime_t kt) { return ktime_divns(kt, NSEC_PER_MSEC); }
static inline s64 ktime_us_delta(const ktime_t later, const ktime_t earlier) { return ktime_to_us(later - earlier); }
static inline s64 ktime_ms_delta(const ktime_t later, const ktime_t earlier) { return ktime_to_ms(later - earlier); }
static inline ktime_t ktime_add_us(const ktime_t kt, const u64 usec) { return kt + (ktime_t)(usec * NSEC_PER_USEC); }
static inline ktime_t ktime_add_ms(const ktime_t kt, const u64 msec) { return kt + (ktime_t)(msec * NSEC_PER_MSEC); }

__BEGIN_C
/* a + b, or KTIME_MAX when the sum is below 0, below a or below b (meant for non-negative operands). */
ktime_t ktime_add_safe(const ktime_t lhs, const ktime_t rhs);
__END_C

static inline struct timespec64 ktime_to_timespec64(const ktime_t kt) { return ns_to_timespec64(kt); }
