// Clock sources: the cycles-to-nanoseconds pair and its safe range at the counters' limits, the
// registry order, selection by rating and by the "clocksource=" override.
#include "timekeeping_fixture.h"
#include <zorvo/timer.h>

namespace {

constexpr u64 NS = 1000000000ULL;

struct freq_case {
	const char *what;
	u32 hz;
	u64 mask;
};

// Real counter shapes: slow and wide, fast and narrow, and the 64-bit time-stamp counter.
const freq_case freq_cases[] = {
	{"32-bit at 1 MHz", 1000000, CLOCKSOURCE_MASK(32)},
	{"32-bit at 32768 Hz", 32768, CLOCKSOURCE_MASK(32)},
	{"24-bit power-management timer", 3579545, CLOCKSOURCE_MASK(24)},
	{"32-bit event timer", 14318180, CLOCKSOURCE_MASK(32)},
	{"64-bit counter at 3 GHz", 3000000000U, CLOCKSOURCE_MASK(64)},
	{"64-bit counter at 100 MHz", 100000000U, CLOCKSOURCE_MASK(64)},
};

TEST(ClocksourceFreq, ConversionIsAccurateAndItsRangeCannotOverflow)
{
	for (const freq_case &c : freq_cases) {
		SCOPED_TRACE(c.what);
		struct clocksource cs;
		cs.mask = c.mask;
		cs.name = c.what;
		__clocksource_update_freq_scale(&cs, 1, c.hz);

		// One second of cycles converts to one second, within one part in ten million.
		unsigned __int128 one_sec = ((unsigned __int128)c.hz * cs.mult) >> cs.shift;
		EXPECT_NEAR((double)one_sec, 1e9, 100.0);

		// NTP may steer mult by 11%: even then the largest accepted delta must not overflow.
		EXPECT_LE(cs.max_cycles, c.mask);
		EXPECT_LE((unsigned __int128)cs.max_cycles * (cs.mult + cs.maxadj), (unsigned __int128)~0ULL);
		EXPECT_LE((u64)cs.mult + cs.maxadj, 0xffffffffULL);
		EXPECT_EQ(cs.maxadj, (u32)((u64)cs.mult * 11 / 100));
		// The idle limit is half what max_cycles converts to at the slowest steering.
		u64 max_ns = ((unsigned __int128)cs.max_cycles * (cs.mult - cs.maxadj)) >> cs.shift;
		EXPECT_EQ(cs.max_idle_ns, max_ns / 2);
		EXPECT_EQ(cs.max_raw_delta, (c.mask >> 1) + (c.mask >> 2) + (c.mask >> 3));
		EXPECT_GE(cs.uncertainty_margin, 200000U);
	}
}

TEST(ClocksourceFreq, SlowWideCounterKeepsItsWholeRange)
{
	// 2^32 cycles at 1 MHz is 4294 s: the pair is chosen for that span, so no valid delta
	// overflows, and the whole mask is usable.
	struct clocksource cs;
	cs.mask = CLOCKSOURCE_MASK(32);
	cs.name = "slow";
	__clocksource_update_freq_scale(&cs, 1, 1000000);
	EXPECT_EQ(cs.max_cycles, cs.mask);
	EXPECT_LE((unsigned __int128)cs.mask * cs.mult, (unsigned __int128)~0ULL);
	// A 64-bit counter is capped at 600 s so its factor stays fine-grained.
	struct clocksource fast;
	fast.mask = CLOCKSOURCE_MASK(64);
	fast.name = "fast";
	__clocksource_update_freq_scale(&fast, 1000, 3000000);
	EXPECT_GE(fast.max_idle_ns, 300ULL * 1000000000ULL / 2);
	EXPECT_GE(fast.shift, 20U);
}

TEST(ClocksourceFreq, MultShiftRoundTripsAtTheLimits)
{
	// from = to gives the identity at every span; the largest span still fits the product.
	const struct {
		u32 from, to, maxsec;
	} cases[] = {{1000000000, 1000000000, 600}, {1, 1000000000, 1}, {4000000000U, 1000000000, 600},
		     {1000000000, 19200000, 4294}};
	for (const auto &c : cases) {
		u32 mult, shift;
		clocks_calc_mult_shift(&mult, &shift, c.from, c.to, c.maxsec);
		SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
		unsigned __int128 span = (unsigned __int128)c.maxsec * c.from;
		EXPECT_LE(span * mult, (unsigned __int128)~0ULL);
		double got = (double)(((unsigned __int128)c.from * mult) >> shift);
		EXPECT_NEAR(got, (double)c.to, (double)c.to * 1e-6 + 1);
	}
}

class ClocksourceSelect : public testing::Test {
protected:
	void SetUp() override
	{
		zorvo_host_log.clear();
		host_set_current(&host_boot_task); /* the owner the host's mutexes record */
		clocksource_done_booting();
	}
};

TEST_F(ClocksourceSelect, HighestRatingWinsAndEqualRatingKeepsTheFirst)
{
	static fake_counter a, b, c;
	fake_counter_init(&a, "first300", 300, CLOCKSOURCE_MASK(64));
	fake_counter_init(&b, "second300", 300, CLOCKSOURCE_MASK(64));
	fake_counter_init(&c, "low200", 200, CLOCKSOURCE_MASK(64));

	clocksource_register_hz(&c.cs, 1000000);
	EXPECT_EQ(log_count("clocksource: Switched to clocksource low200\n"), 1U);
	clocksource_register_hz(&a.cs, 1000000);
	EXPECT_EQ(log_count("clocksource: Switched to clocksource first300\n"), 1U);
	clocksource_register_hz(&b.cs, 1000000);
	EXPECT_EQ(log_count("Switched to clocksource second300"), 0U);

	// Demoting the active one hands over to the other 300, not to the 200.
	clocksource_change_rating(&a.cs, 100);
	EXPECT_EQ(log_count("clocksource: Switched to clocksource second300\n"), 1U);
}

TEST_F(ClocksourceSelect, OverrideNamesALowerRatedSource)
{
	static fake_counter hi, lo;
	fake_counter_init(&hi, "hi", 400, CLOCKSOURCE_MASK(64));
	fake_counter_init(&lo, "lo", 100, CLOCKSOURCE_MASK(64));
	char name[] = "lo";
	boot_override_clocksource(name);
	clocksource_register_hz(&hi.cs, 1000000);
	clocksource_register_hz(&lo.cs, 1000000);
	// Until the named one exists the best by rating serves; then the named one takes over and
	// keeps the place when a better one comes.
	size_t to_lo = zorvo_host_log.find("clocksource: Switched to clocksource lo\n");
	ASSERT_NE(to_lo, std::string::npos);
	EXPECT_LT(zorvo_host_log.find("clocksource: Switched to clocksource hi\n"), to_lo);
	static fake_counter best;
	fake_counter_init(&best, "best", 500, CLOCKSOURCE_MASK(64));
	clocksource_register_hz(&best.cs, 1000000);
	EXPECT_EQ(log_count("Switched to clocksource best"), 0U);
}

TEST_F(ClocksourceSelect, UnknownOverrideFallsBackToRating)
{
	static fake_counter hi;
	fake_counter_init(&hi, "hi", 400, CLOCKSOURCE_MASK(64));
	char name[] = "nosuch";
	boot_override_clocksource(name);
	clocksource_register_hz(&hi.cs, 1000000);
	EXPECT_EQ(log_count("clocksource: Switched to clocksource hi\n"), 1U);
}

TEST_F(ClocksourceSelect, UnregisteringTheOnlySourceIsRefused)
{
	// jiffies is the default and active clock; with nothing else it cannot go.
	EXPECT_EQ(clocksource_unregister(clocksource_default_clock()), -EBUSY);
	static fake_counter other;
	fake_counter_init(&other, "other", 50, CLOCKSOURCE_MASK(64));
	clocksource_register_hz(&other.cs, 1000000);
	EXPECT_EQ(clocksource_unregister(&other.cs), 0);
	EXPECT_EQ(log_count("clocksource: Switched to clocksource jiffies\n"), 1U);
}

// The watchdog compares a counter that must be verified with a trusted one over each interval.
// Its margins are 200 us each at 1 GHz, so a skew beyond 400 us over an interval condemns it.
TEST_F(ClocksourceSelect, WatchdogJudgesSkewAgainstBothMargins)
{
	const struct {
		s64 skew_ns;
		bool unstable;
	} cases[] = {{0, false}, {399000, false}, {-399000, false}, {401000, true}, {-401000, true}};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.skew_ns);
		static fake_counter wd, cs;
		fake_counter_init(&wd, "trusted", 100, CLOCKSOURCE_MASK(64));
		fake_counter_init(&cs, "watched", 300, CLOCKSOURCE_MASK(64));
		cs.cs.flags |= CS_FLAG_MUST_VERIFY;
		zorvo_host_log.clear();
		clocksource_register_hz(&wd.cs, 1000000000);
		clocksource_register_hz(&cs.cs, 1000000000);
		ASSERT_NE(queued_timer, nullptr);
		// Not trusted until checked: not valid for high resolution yet.
		EXPECT_FALSE(cs.cs.flags & CS_FLAG_VALID_FOR_HRES);

		run_queued_timer(); /* takes the first readings */
		ASSERT_NE(queued_timer, nullptr);
		unsigned long expires = queued_timer->expires;
		wd.now += NS / 2;
		cs.now += (u64)((s64)(NS / 2) + c.skew_ns);
		run_queued_timer();

		EXPECT_EQ(!!(cs.cs.flags & CS_FLAG_UNSTABLE), c.unstable);
		EXPECT_EQ(!!(cs.cs.flags & CS_FLAG_VALID_FOR_HRES), !c.unstable);
		EXPECT_EQ(log_count("clocksource: timekeeping watchdog on CPU0: Marking clocksource 'watched' as unstable because the skew is too large:\n"),
			  c.unstable ? 1U : 0U);
		if (c.unstable) {
			EXPECT_EQ(log_count("clocksource:                       'watched' is current clocksource.\n"), 1U);
		}
		// The timer goes on every half second.
		ASSERT_NE(queued_timer, nullptr);
		EXPECT_EQ(queued_timer->expires, expires + WATCHDOG_INTERVAL);

		ASSERT_EQ(clocksource_unregister(&cs.cs), 0);
		ASSERT_EQ(clocksource_unregister(&wd.cs), 0);
	}
}

TEST_F(ClocksourceSelect, WatchdogSkipsAnIntervalTooLongToJudge)
{
	static fake_counter wd, cs;
	fake_counter_init(&wd, "trusted", 100, CLOCKSOURCE_MASK(64));
	fake_counter_init(&cs, "watched", 300, CLOCKSOURCE_MASK(64));
	cs.cs.flags |= CS_FLAG_MUST_VERIFY;
	clocksource_register_hz(&wd.cs, 1000000000);
	clocksource_register_hz(&cs.cs, 1000000000);
	run_queued_timer();
	// Two seconds with a huge skew: the interval is longer than the watchdog can judge, so the
	// counter is neither condemned nor trusted.
	wd.now += 2 * NS;
	cs.now += 3 * NS;
	run_queued_timer();
	EXPECT_FALSE(cs.cs.flags & CS_FLAG_UNSTABLE);
	EXPECT_FALSE(cs.cs.flags & CS_FLAG_VALID_FOR_HRES);
	EXPECT_EQ(log_count("clocksource: Long readout interval, skipping watchdog check: cs_nsec: 3000000000 wd_nsec: 2000000000\n"), 1U);
}

} // namespace
