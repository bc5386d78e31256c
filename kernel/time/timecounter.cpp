// Cycle counters for drivers, turned into nanoseconds that keep their sub-nanosecond fraction.
#include <zorvo/timecounter.h>

extern "C" void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp)
{
	tc->cc = cc;
	tc->cycle_last = cc->read(cc);
	tc->nsec = start_tstamp;
	tc->mask = (1ULL << cc->shift) - 1;
	tc->frac = 0;
}

/* Nanoseconds since the last read; advances the last-read stamp and the carried fraction. */
static u64 timecounter_read_delta(struct timecounter *tc)
{
	u64 cycle_now = tc->cc->read(tc->cc);
	u64 cycle_delta = (cycle_now - tc->cycle_last) & tc->cc->mask;
	u64 ns = cycle_delta * tc->cc->mult + tc->frac;

	tc->frac = ns & tc->mask;
	tc->cycle_last = cycle_now;
	return ns >> tc->cc->shift;
}

extern "C" u64 timecounter_read(struct timecounter *tc)
{
	tc->nsec += timecounter_read_delta(tc);
	return tc->nsec;
}

extern "C" u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_tstamp)
{
	const struct cyclecounter *cc = tc->cc;
	u64 delta = (cycle_tstamp - tc->cycle_last) & cc->mask;

	// More than half the counter's range ahead means the stamp is older than the last read.
	if (delta > cc->mask / 2) {
		delta = (tc->cycle_last - cycle_tstamp) & cc->mask;
		return tc->nsec - ((delta * cc->mult - tc->frac) >> cc->shift);
	}
	return tc->nsec + ((delta * cc->mult + tc->frac) >> cc->shift);
}
