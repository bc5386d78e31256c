// Time conversions at their limits: jiffies from milliseconds, microseconds and timespecs (rounding
// up, saturation, negative inputs), floor division of negative nanoseconds, normalisation and the
// saturating additions, and calendar conversion against the C library's own on both sides of 1970.
#include <gtest/gtest.h>

#include <ctime>

#include <zorvo/jiffies.h>
#include <zorvo/ktime.h>
#include <zorvo/time.h>
#include <zorvo/timecounter.h>
#include <zorvo/errno.h>
#undef tm

// What setting the time calls outside this file: the capability check and the clock itself.
static bool may_set_time = true;
static int settimeofday_calls;
extern "C" bool capable(int) { return may_set_time; }
extern "C" int do_settimeofday64(const struct timespec64 *)
{
	settimeofday_calls++;
	return 0;
}

namespace {

TEST(JiffiesConversion, MillisecondsAndMicrosecondsRoundUpAndSaturate)
{
	struct Case {
		unsigned int in;
		unsigned long ms, us;
	} cases[] = {
		{0, 0, 0},
		{1, 1, 1},
		{10, 1, 1},
		{11, 2, 1},
		{10000, 1000, 1},
		{10001, 1001, 2},
		{0x7fffffffU, 214748365, 214749},
		// Top bit set: a negative millisecond count; for microseconds past the limit.
		{0x80000000U, MAX_JIFFY_OFFSET, 214749},
		{4294947296U, MAX_JIFFY_OFFSET, 429495},
		{4294947297U, MAX_JIFFY_OFFSET, MAX_JIFFY_OFFSET},
		{0xffffffffU, MAX_JIFFY_OFFSET, MAX_JIFFY_OFFSET},
	};
	EXPECT_EQ(MAX_JIFFY_OFFSET, (1UL << 62) - 2);
	for (const Case &c : cases) {
		EXPECT_EQ(msecs_to_jiffies(c.in), c.ms) << c.in;
		EXPECT_EQ(usecs_to_jiffies(c.in), c.us) << c.in;
	}
}

TEST(JiffiesConversion, BackToUnitsWrapsIn32BitsButNotIn64)
{
	EXPECT_EQ(jiffies_to_msecs(1), 10U);
	EXPECT_EQ(jiffies_to_usecs(3), 30000U);
	// 2^32 / 10 rounded up: the 32-bit product wraps to a small number.
	EXPECT_EQ(jiffies_to_msecs(429496730UL), 4U);
	EXPECT_EQ(jiffies64_to_msecs(429496730ULL), 4294967300ULL);
	EXPECT_EQ(jiffies64_to_nsecs(100), 1000000000ULL);
	// Nanoseconds truncate.
	EXPECT_EQ(nsecs_to_jiffies(9999999), 0UL);
	EXPECT_EQ(nsecs_to_jiffies64(10000000), 1ULL);
	EXPECT_EQ(nsec_to_clock_t(25 * 10000000ULL + 1), 25ULL);
	// A round trip of milliseconds that are whole jiffies is exact.
	for (unsigned int ms : {0U, 10U, 990U, 60000U})
		EXPECT_EQ(jiffies_to_msecs(msecs_to_jiffies(ms)), ms);
}

TEST(JiffiesConversion, TimespecRoundsUpToWholeJiffiesAndSaturates)
{
	struct Case {
		struct timespec64 ts;
		unsigned long j;
	} cases[] = {
		{{0, 0}, 0},
		{{0, 1}, 1},
		{{0, 10000000}, 1},
		{{0, 10000001}, 2},
		{{1, 0}, 100},
		{{1, 999999999}, 200},
		{{86400, 5}, 8640001},
		{{MAX_SEC_IN_JIFFIES, 0}, 274877906700UL},
		{{MAX_SEC_IN_JIFFIES + 1, 0}, 274877906800UL},
		{{TIME64_MAX, 0}, 274877906800UL},
	};
	for (const Case &c : cases)
		EXPECT_EQ(timespec64_to_jiffies(&c.ts), c.j) << c.ts.tv_sec << "." << c.ts.tv_nsec;

	struct timespec64 ts;
	jiffies_to_timespec64(250, &ts);
	EXPECT_EQ(ts.tv_sec, 2);
	EXPECT_EQ(ts.tv_nsec, 500000000);
}

TEST(TimespecConversion, NegativeNanosecondsUseFloorDivision)
{
	struct Case {
		s64 ns;
		time64_t sec;
		long nsec;
	} cases[] = {
		{0, 0, 0},
		{1, 0, 1},
		{-1, -1, 999999999},
		{-1000000000, -1, 0},
		{-1000000001, -2, 999999999},
		{1999999999, 1, 999999999},
		{INT64_MIN, -9223372037, 145224192},
		{INT64_MAX, 9223372036, 854775807},
	};
	for (const Case &c : cases) {
		struct timespec64 ts = ns_to_timespec64(c.ns);
		EXPECT_EQ(ts.tv_sec, c.sec) << c.ns;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << c.ns;
	}
	EXPECT_EQ(ns_to_kernel_old_timeval(-1).tv_usec, 999999);
}

TEST(TimespecConversion, NormalisationAndSaturatingAdditions)
{
	struct timespec64 ts;
	set_normalized_timespec64(&ts, 5, 3 * NSEC_PER_SEC + 7);
	EXPECT_EQ(ts.tv_sec, 8);
	EXPECT_EQ(ts.tv_nsec, 7);
	set_normalized_timespec64(&ts, 5, -2 * NSEC_PER_SEC - 1);
	EXPECT_EQ(ts.tv_sec, 2);
	EXPECT_EQ(ts.tv_nsec, 999999999);

	ts = timespec64_add_safe({1, 600000000}, {2, 500000000});
	EXPECT_EQ(ts.tv_sec, 4);
	EXPECT_EQ(ts.tv_nsec, 100000000);
	ts = timespec64_add_safe({TIME64_MAX, 0}, {1, 0});
	EXPECT_EQ(ts.tv_sec, TIME64_MAX);
	EXPECT_EQ(ts.tv_nsec, 0);
	// The nanosecond carry alone can overflow the seconds.
	ts = timespec64_add_safe({TIME64_MAX, 999999999}, {0, 1});
	EXPECT_EQ(ts.tv_sec, TIME64_MAX);
	EXPECT_EQ(ts.tv_nsec, 0);

	EXPECT_EQ(ktime_add_safe(1, 2), 3);
	EXPECT_EQ(ktime_add_safe(KTIME_MAX, 1), KTIME_MAX);
	EXPECT_EQ(ktime_add_safe(KTIME_MAX - 5, 5), KTIME_MAX);
	EXPECT_EQ(ktime_add_safe(KTIME_MAX / 2 + 1, KTIME_MAX / 2 + 1), KTIME_MAX);
	EXPECT_EQ(ktime_set(KTIME_SEC_MAX, 0), KTIME_MAX);
}

TEST(CalendarConversion, AgreesWithTheCLibraryAroundTheEpochAndLeapDays)
{
	EXPECT_EQ(mktime64(1970, 1, 1, 0, 0, 0), 0);
	EXPECT_EQ(mktime64(2000, 3, 1, 0, 0, 0), 951868800);
	EXPECT_EQ(mktime64(2038, 1, 19, 3, 14, 8), 2147483648LL);

	// Every half day over several centuries, plus far dates, both signs.
	std::vector<time64_t> samples = {0, -1, 86399, 86400, -86400, 951782400, 4107542400LL, 253402300799LL,
					 -62135596800LL, -2208988801LL};
	for (time64_t t = -4102444800LL; t < 7258118400LL; t += 43200 * 97)
		samples.push_back(t);
	for (time64_t t : samples) {
		struct zorvo_tm mine;
		time64_to_tm(t, 0, &mine);
		time_t tt = (time_t)t;
		struct ::tm ref;
		ASSERT_NE(gmtime_r(&tt, &ref), nullptr);
		EXPECT_EQ(mine.tm_year, ref.tm_year) << t;
		EXPECT_EQ(mine.tm_mon, ref.tm_mon) << t;
		EXPECT_EQ(mine.tm_mday, ref.tm_mday) << t;
		EXPECT_EQ(mine.tm_yday, ref.tm_yday) << t;
		EXPECT_EQ(mine.tm_wday, ref.tm_wday) << t;
		EXPECT_EQ(mine.tm_hour, ref.tm_hour) << t;
		EXPECT_EQ(mine.tm_min, ref.tm_min) << t;
		EXPECT_EQ(mine.tm_sec, ref.tm_sec) << t;
		if (t >= 0 && t < 253402300800LL) {
			EXPECT_EQ(mktime64((unsigned)ref.tm_year + 1900, (unsigned)ref.tm_mon + 1, (unsigned)ref.tm_mday,
					   (unsigned)ref.tm_hour, (unsigned)ref.tm_min, (unsigned)ref.tm_sec),
				  t);
		}
	}

	// The offset carries across the day boundary.
	struct zorvo_tm r;
	time64_to_tm(-1, 0, &r);
	EXPECT_EQ(r.tm_year, 69);
	EXPECT_EQ(r.tm_mon, 11);
	EXPECT_EQ(r.tm_mday, 31);
	EXPECT_EQ(r.tm_wday, 3);
	EXPECT_EQ(r.tm_hour, 23);
	time64_to_tm(86399, 3600, &r);
	EXPECT_EQ(r.tm_mday, 2);
	EXPECT_EQ(r.tm_hour, 0);
	EXPECT_EQ(r.tm_min, 59);
}

TEST(SetTimeOfDay, RefusesOutOfRangeValuesWithoutChangingAnything)
{
	struct timezone tz_ok = {-120, 0};
	EXPECT_EQ(do_sys_settimeofday64(nullptr, &tz_ok), 0);
	EXPECT_EQ(sys_tz.tz_minuteswest, -120);

	struct Case {
		struct timespec64 ts;
		int minuteswest;
		bool with_tz;
	} bad[] = {
		{{8277292036LL, 0}, 0, false},	// the settable limit
		{{-1, 0}, 0, false},
		{{5, 1000000000}, 0, false},
		{{5, -1}, 0, false},
		{{5, 0}, 901, true},		// 15 hours and a minute west
		{{5, 0}, -901, true},
	};
	settimeofday_calls = 0;
	for (const Case &c : bad) {
		struct timezone tz = {c.minuteswest, 0};
		EXPECT_EQ(do_sys_settimeofday64(&c.ts, c.with_tz ? &tz : nullptr), -EINVAL) << c.ts.tv_sec;
	}
	EXPECT_EQ(settimeofday_calls, 0);
	EXPECT_EQ(sys_tz.tz_minuteswest, -120);

	struct timespec64 ok = {8277292035LL, 999999999};
	struct timezone tz900 = {900, 0};
	EXPECT_EQ(do_sys_settimeofday64(&ok, &tz900), 0);
	EXPECT_EQ(settimeofday_calls, 1);
	EXPECT_EQ(sys_tz.tz_minuteswest, 900);

	may_set_time = false;
	EXPECT_EQ(do_sys_settimeofday64(&ok, nullptr), -EPERM);
	EXPECT_EQ(settimeofday_calls, 1);
	may_set_time = true;
	EXPECT_EQ(do_sys_settimeofday64(nullptr, nullptr), 0);
}

// A 32-bit counter at 3 ns and a third a cycle (mult/shift = 10/3 in 2^-8 units: 853 / 256).
static u64 counter_now;
static u64 read_counter(const struct cyclecounter *) { return counter_now; }

TEST(TimeCounter, AccumulatesAcrossTheCounterWrapAndConvertsPastAndFutureStamps)
{
	const struct cyclecounter cc = {read_counter, 0xffffffffULL, 853, 8};
	struct timecounter tc;
	counter_now = 0xffffff00ULL;
	timecounter_init(&tc, &cc, 1000);
	EXPECT_EQ(timecounter_read(&tc), 1000ULL);

	// 0x200 cycles across the wrap: 512 * 853 / 256 = 1706 ns.
	counter_now = 0x100;
	EXPECT_EQ(timecounter_read(&tc), 1000ULL + 1706);
	// The fraction is carried: three reads of 1 cycle give 3 * 853 / 256 = 9.99..., 3 + 3 + 3.
	u64 before = tc.nsec;
	for (int i = 0; i < 3; i++) {
		counter_now++;
		timecounter_read(&tc);
	}
	EXPECT_EQ(tc.nsec - before, 9ULL);

	// A stamp 256 cycles ahead and one 256 behind the last read, neither changing the counter.
	u64 last = tc.nsec;
	EXPECT_EQ(timecounter_cyc2time(&tc, counter_now + 256), last + ((256 * 853 + tc.frac) >> 8));
	EXPECT_EQ(timecounter_cyc2time(&tc, counter_now - 256), last - ((256 * 853 - tc.frac) >> 8));
	EXPECT_EQ(tc.nsec, last);
}

} // namespace
