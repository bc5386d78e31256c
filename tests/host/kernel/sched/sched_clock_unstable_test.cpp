// The scheduler clock when the raw clock is declared unstable before the late initialisation: the
// clock never becomes stable and stays filtered (a process of its own: the mode is one-way).
#include <gtest/gtest.h>

#include "sched_clock_fixture.h"

namespace {

TEST(SchedClock, EarlyUnstableVerdictKeepsTheClockFiltered)
{
	raw_now = 1000;
	gtod_now = 1000;
	sched_clock_init();
	clear_sched_clock_stable();
	EXPECT_EQ(sched_clock_init_late(), 0);
	EXPECT_FALSE(sched_clock_stable());
	// Still bounded by the anchor: a large raw advance is cut to one tick.
	raw_now += 1000000000;
	EXPECT_EQ(local_clock(), 1000 + SCHED_CLOCK_TICK_NSEC);
	// While timekeeping is suspended an idle wake-up does not re-anchor.
	gtod_now += 1000000000;
	tk_suspended = 1;
	sched_clock_idle_wakeup_event();
	EXPECT_EQ(local_clock(), 1000 + SCHED_CLOCK_TICK_NSEC);
	tk_suspended = 0;
	sched_clock_idle_wakeup_event();
	EXPECT_EQ(local_clock(), 1000 + 1000000000ULL);
}

} // namespace
