// The scheduler clock over a raw clock and a monotonic time that the test moves: the filtered
// clock's bounds (never backwards, never below its anchor, at most one tick ahead of it), and the
// life cycle from raw to filtered to stable, with and without an earlier "unstable" verdict.
#include <gtest/gtest.h>

#include "sched_clock_fixture.h"

namespace {

constexpr u64 kTick = SCHED_CLOCK_TICK_NSEC;

TEST(SchedClockClamp, BoundsOfOneFilteredStep)
{
	struct Case {
		const char *what;
		u64 old, gtod;
		s64 raw_delta;
		u64 want;
	} cases[] = {
		{"follows the raw advance from the anchor", 1000, 1000, 500, 1500},
		{"a backwards raw clock counts as no advance", 1000, 1000, -700, 1000},
		{"never below the previous value", 5000, 1000, 200, 5000},
		{"never below the anchor", 0, 1000, 0, 1000},
		{"at most one tick past the anchor", 1000, 1000, 1000000000, 1000 + kTick},
		{"a clock already past the bound stands still", 1000 + 3 * kTick, 1000, 1000000000, 1000 + 3 * kTick},
		// Wrap-safe comparisons: values on either side of 2^64 order correctly.
		{"ordering across the wrap", ~0ULL - 10, ~0ULL - 20, 30, ~0ULL - 20 + 30},
	};
	for (const Case &c : cases)
		EXPECT_EQ(sched_clock_clamp(c.old, c.gtod, c.raw_delta), c.want) << c.what;
}

// One test for the whole life cycle: the clock's mode is global and one-way, like the system's.
TEST(SchedClock, RawThenFilteredThenStable)
{
	raw_now = 5000;
	gtod_now = 5000;
	// Before initialisation every read is the raw clock.
	EXPECT_EQ(local_clock(), 5000u);
	EXPECT_FALSE(sched_clock_stable());

	sched_clock_init();
	// Filtered: a forward jump of a second between ticks is cut to one tick past the anchor...
	raw_now += 1000000000;
	u64 a = local_clock();
	EXPECT_EQ(a, 5000 + kTick);
	// ...and the clock stands there until the next anchor.
	raw_now += 1000;
	EXPECT_EQ(local_clock(), a);
	// A raw clock that jumps back does not move it back.
	raw_now = 100;
	EXPECT_EQ(local_clock(), a);

	// A tick re-anchors: monotonic time caught up, the filtered clock follows it.
	raw_now = 2 * 1000000000ULL;
	gtod_now = 2 * 1000000000LL;
	sched_clock_tick();
	EXPECT_EQ(local_clock(), 2 * 1000000000ULL);
	raw_now += 300;
	EXPECT_EQ(local_clock(), 2 * 1000000000ULL + 300);

	// The late initialisation marks the clock stable; it continues from the anchor's time.
	EXPECT_EQ(sched_clock_init_late(), 0);
	EXPECT_TRUE(sched_clock_stable());
	u64 before = local_clock();
	EXPECT_EQ(before, 2 * 1000000000ULL + 300);
	raw_now += 7 * kTick; // no clamp once stable
	EXPECT_EQ(local_clock(), before + 7 * kTick);
	EXPECT_EQ(sched_clock_cpu(0), before + 7 * kTick);

	// Declared unstable after boot: back to filtered clocks, seamlessly, and for good.
	sched_clock_tick_stable();
	clear_sched_clock_stable();
	EXPECT_FALSE(sched_clock_stable());
	u64 after = local_clock();
	EXPECT_GE(after, before + 7 * kTick);
	EXPECT_LE(after, before + 7 * kTick + kTick);
	// A second verdict finds nothing to do.
	clear_sched_clock_stable();
	EXPECT_FALSE(sched_clock_stable());
	// Idle wake-ups re-anchor while unstable.
	raw_now += 50 * kTick;
	gtod_now += 50 * (s64)kTick;
	sched_clock_idle_wakeup_event();
	EXPECT_GE(local_clock(), after + 50 * kTick);
}

} // namespace
