/* The arithmetic of the APIC timer's calibration, apart so that it can be checked on its own. */
#pragma once
#include <zorvo/types.h>
#include <zorvo/jiffies.h>

/* The PM timer is a 24-bit counter at 3,579,545 Hz. */
#define ACPI_PM_OVRRUN (1UL << 24)
#define PMTMR_TICKS_PER_100MS 357954
/* 100 ms of PM-timer counts, +-1 %. */
#define PMTMR_100MS_MIN 354376
#define PMTMR_100MS_MAX 361532
/* Nanoseconds per PM count in fixed point with 22 fractional bits. */
#define PMTMR_NS_MULT_SHIFT22 0x45D75E0BULL

/* Timer counts per tick (at divide-by-1) below this are too slow to be useful: 1 MHz at HZ. */
#define LAPIC_TIMER_MIN_PERIOD (1000000 / HZ)

/* The device's mult for shift 32: counts (at divide-by-16) per nanosecond of one tick. */
static inline u32 lapic_timer_mult(unsigned int period)
{
	return (u32)((((u64)(period / 16)) << 32) / (1000000000ULL / HZ));
}

static inline bool lapic_timer_period_sane(unsigned int period)
{
	return period >= LAPIC_TIMER_MIN_PERIOD;
}

/* Ten ticks of the APIC timer must have moved jiffies by 8 to 12. */
static inline bool lapic_jiffies_delta_ok(unsigned long deltaj)
{
	return deltaj >= 8 && deltaj <= 12;
}

struct lapic_pm_check {
	bool ok;           /* within +-1 % of 100 ms: deltas stand */
	long pm_ms;        /* what the PM timer measured, in ms */
	unsigned long delta, deltatsc; /* the deltas scaled to the PM timer's 100 ms */
};

static inline struct lapic_pm_check lapic_pm_check_delta(u32 deltapm, long delta, long deltatsc)
{
	struct lapic_pm_check r = {};

	r.delta = (unsigned long)delta;
	r.deltatsc = (unsigned long)deltatsc;
	if (deltapm >= PMTMR_100MS_MIN && deltapm <= PMTMR_100MS_MAX) {
		r.ok = true;
		r.pm_ms = 100;
		return r;
	}
	r.pm_ms = (long)((((u64)deltapm * PMTMR_NS_MULT_SHIFT22) >> 22) / 1000000);
	r.delta = (unsigned long)(((u64)delta * PMTMR_TICKS_PER_100MS) / deltapm);
	r.deltatsc = (unsigned long)(((u64)deltatsc * PMTMR_TICKS_PER_100MS) / deltapm);
	return r;
}
