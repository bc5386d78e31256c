/*
 * Cycle counters for drivers: a free-running hardware counter (cyclecounter, provided by the
 * driver) turned into a nanosecond count (timecounter) that carries the sub-nanosecond fraction
 * between reads.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct cyclecounter {
	u64 (*read)(const struct cyclecounter *cc);
	u64 mask; /* bits the counter has */
	u32 mult;
	u32 shift;
};

struct timecounter {
	const struct cyclecounter *cc;
	u64 cycle_last; /* counter value at the last read */
	u64 nsec;	/* accumulated nanoseconds */
	u64 mask;	/* 2^shift - 1: the sub-nanosecond fraction */
	u64 frac;	/* carried fraction */
};

__BEGIN_C
void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp);
u64 timecounter_read(struct timecounter *tc);
/* The time of counter stamp cycle_tstamp (past or future) without changing tc. */
u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_tstamp);
__END_C
