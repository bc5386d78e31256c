// The timekeeping core on a counter moved by hand: readers follow it, the periodic advance
// accumulates long gaps exactly, a counter read behind the last accumulation is no progress,
// setting the time checks its bounds, and the latch readers never see a half-written copy.
#include "timekeeping_fixture.h"

namespace {

constexpr u64 NS = 1000000000ULL;

// A 1 GHz counter: one cycle per nanosecond, so expected times are plain counts.
class Timekeeping : public testing::Test {
protected:
	fake_counter fc;

	void SetUp() override
	{
		zorvo_host_log.clear();
		host_set_current(&host_boot_task); /* the owner the host's mutexes record */
		timekeeping_init();
		fake_counter_init(&fc, "fake", 300, CLOCKSOURCE_MASK(64));
		fc.now = 5 * NS;
		__clocksource_update_freq_scale(&fc.cs, 1, 1000000000);
		ASSERT_EQ(timekeeping_notify(&fc.cs), 0);
	}
};

TEST_F(Timekeeping, ReadersFollowTheCounter)
{
	ktime_t t0 = ktime_get(), r0 = ktime_get_raw();
	u64 f0 = ktime_get_mono_fast_ns();
	fc.now += 1234567;
	EXPECT_EQ(ktime_get() - t0, 1234567);
	EXPECT_EQ(ktime_get_raw() - r0, 1234567);
	EXPECT_EQ(ktime_get_mono_fast_ns() - f0, 1234567U);
	// Real time is monotonic time plus its offset, whichever reader is used.
	EXPECT_EQ(ktime_get_real() - ktime_get(), ktime_mono_to_real(0));
	EXPECT_EQ((s64)ktime_get_real_fast_ns(), ktime_get_real());
	EXPECT_EQ(ktime_get_boottime(), ktime_get());
}

TEST_F(Timekeeping, LongIdleIsAccumulatedInOneAdvance)
{
	struct timespec64 before, after;
	ktime_get_coarse_real_ts64(&before);
	ktime_t mono = ktime_get();

	// Ten seconds and a bit without a tick: one advance takes all whole intervals at once.
	fc.now += 10 * NS + 3 * 10000000ULL + 12345;
	update_wall_time();
	ktime_get_coarse_real_ts64(&after);
	s64 moved = (after.tv_sec - before.tv_sec) * (s64)NS + (after.tv_nsec - before.tv_nsec);
	// The coarse clock stops at the last whole tick: 10.03 s, not the partial one.
	EXPECT_EQ(moved, (s64)(10 * NS + 30000000ULL));
	EXPECT_EQ(ktime_get() - mono, (ktime_t)(10 * NS + 30000000ULL + 12345));
	EXPECT_EQ(ktime_get_seconds(), (mono + (ktime_t)(10 * NS + 30000000ULL)) / (s64)NS);
}

TEST_F(Timekeeping, AdvanceBelowOneTickDoesNothing)
{
	struct timespec64 before, after;
	ktime_get_coarse_ts64(&before);
	fc.now += 9999999;
	update_wall_time();
	ktime_get_coarse_ts64(&after);
	EXPECT_TRUE(timespec64_equal(&before, &after));
}

TEST_F(Timekeeping, CounterBehindLastAccumulationReadsAsNoProgress)
{
	fc.now += 50000000;
	update_wall_time();
	ktime_t t = ktime_get();
	// Another CPU's counter a few cycles behind: the time stands, it does not leap 2^63 ahead.
	fc.now -= 5;
	ktime_t back = ktime_get();
	EXPECT_LE(back, t);
	EXPECT_GE(back, t - 50000000);
}

TEST_F(Timekeeping, CyclesToNsAtItsLimits)
{
	struct clocksource cs;
	cs.mask = CLOCKSOURCE_MASK(32);
	cs.max_cycles = 1000;
	struct tk_read_base tkr;
	tkr.clock = &cs;
	tkr.mask = cs.mask;
	tkr.cycle_last = 0xfffffff0;
	tkr.mult = 3 << 20;
	tkr.shift = 20;
	tkr.xtime_nsec = 7ULL << 20;
	// Small delta across the counter's wrap: the 64-bit path.
	EXPECT_EQ(timekeeping_cycles_to_ns(&tkr, 0x10), 7U + 3 * 0x20);
	// Past max_cycles but forward: the wide product, no overflow of the 64-bit multiply.
	tkr.cycle_last = 0;
	tkr.mult = 0xffffffff;
	tkr.shift = 4;
	u64 delta = 0x7fffffff;
	u64 want = (u64)(((unsigned __int128)delta * 0xffffffffULL + tkr.xtime_nsec) >> 4);
	EXPECT_EQ(timekeeping_cycles_to_ns(&tkr, delta), want);
	// A delta in the top half of the mask is a counter that went backwards.
	EXPECT_EQ(timekeeping_cycles_to_ns(&tkr, 0x80000000), tkr.xtime_nsec >> 4);
}

TEST_F(Timekeeping, SetTimeChecksItsBounds)
{
	unsigned int seq = ~0U;
	ktime_t offs_real, offs_boot, offs_tai;
	ktime_get_update_offsets_now(&seq, &offs_real, &offs_boot, &offs_tai);
	unsigned int seq0 = seq;

	struct timespec64 too_late = {8277292036LL, 0};
	EXPECT_EQ(do_settimeofday64(&too_late), -EINVAL);
	struct timespec64 bad_nsec = {100, 1000000000L};
	EXPECT_EQ(do_settimeofday64(&bad_nsec), -EINVAL);

	fc.now += 5 * NS;
	// Monotonic time is past 5 s: a wall time of 1 s would fall before it. Refused, but the
	// clocks were still republished, so the sequence moves.
	struct timespec64 before_mono = {1, 0};
	clock_was_set_calls.clear();
	EXPECT_EQ(do_settimeofday64(&before_mono), -EINVAL);
	// Wall-clock timers are told even of a refused set, as the clocks were republished.
	EXPECT_EQ(clock_was_set_calls, std::vector<unsigned int>{CLOCK_SET_WALL});
	ktime_get_update_offsets_now(&seq, &offs_real, &offs_boot, &offs_tai);
	EXPECT_NE(seq, seq0);

	// The largest settable second is accepted; monotonic time does not move with it.
	ktime_t mono = ktime_get();
	struct timespec64 last_ok = {8277292035LL, 500};
	EXPECT_EQ(do_settimeofday64(&last_ok), 0);
	EXPECT_EQ(ktime_get(), mono);
	struct timespec64 now;
	ktime_get_real_ts64(&now);
	EXPECT_EQ(now.tv_sec, 8277292035LL);
	EXPECT_EQ(now.tv_nsec, 500);
	EXPECT_EQ(ktime_get_clocktai(), ktime_get_real());
}

TEST_F(Timekeeping, BootStartsFromThePersistentClock)
{
	// 2026-01-01 on the battery clock: wall time starts there, monotonic time at the boot offset.
	persistent_clock = {1767225600, 0};
	timekeeping_init();
	struct timespec64 now;
	ktime_get_real_ts64(&now);
	EXPECT_EQ(now.tv_sec, 1767225600);
	EXPECT_EQ(ktime_get_real_seconds(), 1767225600);
	struct timespec64 boot;
	getboottime64(&boot);
	EXPECT_LE(boot.tv_sec, 1767225600);
	EXPECT_GE(boot.tv_sec, 1767225600 - 1);
	persistent_clock = {0, 0};
}

TEST_F(Timekeeping, SleepTimeMovesRealAndBootTimeButNotMonotonic)
{
	struct timespec64 slept = {30, 5};
	ktime_t mono = ktime_get(), real = ktime_get_real(), boot = ktime_get_boottime();
	clock_was_set_calls.clear();
	timekeeping_inject_sleeptime64(&slept);
	EXPECT_EQ(ktime_get(), mono);
	EXPECT_EQ(ktime_get_real() - real, (ktime_t)(30 * NS + 5));
	EXPECT_EQ(ktime_get_boottime() - boot, (ktime_t)(30 * NS + 5));
	EXPECT_EQ(clock_was_set_calls, std::vector<unsigned int>{CLOCK_SET_WALL | CLOCK_SET_BOOT});
	// A negative sleep is refused with a warning and changes nothing.
	struct timespec64 bad = {-1, 0};
	timekeeping_inject_sleeptime64(&bad);
	EXPECT_EQ(ktime_get_boottime() - boot, (ktime_t)(30 * NS + 5));
	EXPECT_EQ(log_count("__timekeeping_inject_sleeptime: Invalid sleep delta value!\n"), 1U);
}

TEST_F(Timekeeping, InjectedOffsetMovesRealTimeOnly)
{
	struct timespec64 set = {1000000, 0}, delta = {5, 250};
	ASSERT_EQ(do_settimeofday64(&set), 0);
	ktime_t real = ktime_get_real(), mono = ktime_get();
	EXPECT_EQ(timekeeping_inject_offset(&delta), 0);
	EXPECT_EQ(ktime_get_real() - real, (ktime_t)(5 * NS + 250));
	EXPECT_EQ(ktime_get(), mono);
	struct timespec64 bad = {0, -1};
	EXPECT_EQ(timekeeping_inject_offset(&bad), -EINVAL);
}

// The latch: slot 0 is written while readers are steered to slot 1, and the other way round.
TEST(TkFast, ReaderUsesTheSlotNotBeingWritten)
{
	static struct clocksource cs;
	cs.read = [](struct clocksource *) -> u64 { return 100; };
	cs.mask = ~0ULL;
	cs.max_cycles = ~0ULL;
	static struct tk_fast tkf;
	struct tk_read_base good;
	good.clock = &cs;
	good.mask = ~0ULL;
	good.mult = 1;
	good.base = 1000;
	update_fast_timekeeper(&good, &tkf);
	EXPECT_EQ(tk_fast_read_ns(&tkf), 1100U);

	// A writer stopped after switching readers away from slot 0 and scribbling half of it.
	tkf.seq.seqcount.sequence++;
	tkf.base[0].base = 999999999;
	tkf.base[0].mult = 77;
	EXPECT_EQ(tk_fast_read_ns(&tkf), 1100U);
}

// A writer that runs in the middle of a read (an interrupt on the reading CPU): the reader must
// notice and read again, returning the new copy's time, never a mix.
static struct tk_fast racing_tkf;
static struct tk_read_base racing_new;
static int racing_reads;
static u64 racing_read(struct clocksource *)
{
	if (racing_reads++ == 0)
		update_fast_timekeeper(&racing_new, &racing_tkf);
	return 10;
}

TEST(TkFast, WriterDuringReadForcesARetry)
{
	static struct clocksource cs;
	cs.read = racing_read;
	cs.mask = ~0ULL;
	cs.max_cycles = ~0ULL;
	struct tk_read_base old;
	old.clock = &cs;
	old.mask = ~0ULL;
	old.mult = 1;
	old.base = 500;
	racing_new = old;
	racing_new.base = 7000;
	racing_new.mult = 2;
	racing_reads = 1;
	update_fast_timekeeper(&old, &racing_tkf);
	racing_reads = 0;
	EXPECT_EQ(tk_fast_read_ns(&racing_tkf), 7020U);
	EXPECT_EQ(racing_reads, 2);
}

TEST_F(Timekeeping, SwitchingClocksKeepsTimeContinuous)
{
	fc.now += 3 * NS + 7;
	ktime_t before = ktime_get();
	static fake_counter slow;
	fake_counter_init(&slow, "slow", 350, CLOCKSOURCE_MASK(32));
	slow.now = 0xfffff000;
	__clocksource_update_freq_scale(&slow.cs, 1, 1000000);
	ASSERT_EQ(timekeeping_notify(&slow.cs), 0);
	EXPECT_EQ(ktime_get(), before);
	slow.now += 1000; // 1 ms at 1 MHz, across the 32-bit wrap
	EXPECT_NEAR((double)(ktime_get() - before), 1e6, 2.0);
	// A counter nobody has verified is not good enough for high resolution.
	EXPECT_EQ(timekeeping_valid_for_hres(), 0);
}

TEST_F(Timekeeping, SnapshotAndFastTimestampsAgreeWithTheReaders)
{
	fc.cs.id = CSID_X86_TSC;
	fc.now += 123456789;
	struct system_time_snapshot s;
	ktime_get_snapshot(&s);
	EXPECT_EQ(s.cycles, fc.now);
	EXPECT_EQ(s.real, ktime_get_real());
	EXPECT_EQ(s.raw, ktime_get_raw());
	EXPECT_EQ(s.cs_id, CSID_X86_TSC);

	struct ktime_timestamps ts;
	struct timespec64 slept = {3, 500};
	timekeeping_inject_sleeptime64(&slept);
	ktime_get_fast_timestamps(&ts);
	EXPECT_EQ((s64)ts.mono, ktime_get());
	EXPECT_EQ((s64)ts.real, ktime_get_real());
	EXPECT_EQ((s64)ts.boot, ktime_get_boottime());
	EXPECT_EQ(ts.boot - ts.mono, 3 * NS + 500);

	// A jump of the real clock, and a change of clock source, each show in their sequence number.
	struct system_time_snapshot after;
	struct timespec64 t = {1000000, 0};
	ASSERT_EQ(do_settimeofday64(&t), 0);
	ktime_get_snapshot(&after);
	EXPECT_NE(after.clock_was_set_seq, s.clock_was_set_seq);
	EXPECT_EQ(after.cs_was_changed_seq, s.cs_was_changed_seq);
	fake_counter other;
	fake_counter_init(&other, "other", 200, CLOCKSOURCE_MASK(64));
	__clocksource_update_freq_scale(&other.cs, 1, 1000000000);
	ASSERT_EQ(timekeeping_notify(&other.cs), 0);
	ktime_get_snapshot(&after);
	EXPECT_NE(after.cs_was_changed_seq, s.cs_was_changed_seq);
}

// A 2 GHz counter (half a nanosecond per cycle) with an always-running base clock behind it:
// count = base count * 2 + 1000. Counts stay even so that every conversion is exact.
class CrossTimestamp : public testing::Test {
protected:
	fake_counter fc;
	struct clocksource_base art = {.id = CSID_X86_ART, .freq_khz = 2000000, .offset = 1000, .numerator = 2,
				       .denominator = 1};

	void SetUp() override
	{
		zorvo_host_log.clear();
		host_set_current(&host_boot_task);
		timekeeping_init();
		fake_counter_init(&fc, "fake2g", 300, CLOCKSOURCE_MASK(64));
		fc.cs.id = CSID_X86_TSC;
		fc.cs.base = &art;
		fc.now = 10 * NS;
		__clocksource_update_freq_scale(&fc.cs, 1, 2000000000);
		ASSERT_EQ(timekeeping_notify(&fc.cs), 0);
	}

	// Move the counter and let the tick accumulate it, so cycle_last follows.
	void advance(u64 cycles)
	{
		fc.now += cycles;
		update_wall_time();
	}
};

// What the device reports: its own time and the system counter value captured with it.
struct capture {
	int ret;
	ktime_t device;
	struct system_counterval_t scv;
};

int capture_fn(ktime_t *device_time, struct system_counterval_t *scv, void *ctx)
{
	auto *c = static_cast<capture *>(ctx);
	if (c->ret)
		return c->ret;
	*device_time = c->device;
	*scv = c->scv;
	return 0;
}

TEST_F(CrossTimestamp, CountInTheCurrentIntervalConvertsDirectly)
{
	advance(40000000);
	fc.now += 2000000; /* 1 ms after cycle_last */
	ktime_t real = ktime_get_real(), raw = ktime_get_raw();
	struct system_device_crosststamp x = {};

	// Captured 400 cycles (200 ns) ago, inside the interval: no history needed.
	capture c = {0, 777, {fc.now - 400, CSID_X86_TSC, false}};
	ASSERT_EQ(get_device_system_crosststamp(capture_fn, &c, nullptr, &x), 0);
	EXPECT_EQ(x.device, 777);
	EXPECT_EQ(x.sys_realtime, real - 200);
	EXPECT_EQ(x.sys_monoraw, raw - 200);

	// The device's own failure is returned as it is.
	c.ret = -5;
	EXPECT_EQ(get_device_system_crosststamp(capture_fn, &c, nullptr, &x), -5);
}

TEST_F(CrossTimestamp, ForeignCountConvertsThroughTheBaseRatio)
{
	advance(40000000);
	fc.now += 2000000;
	ktime_t real = ktime_get_real();
	u64 captured = fc.now - 4000; /* 2 us ago, in our cycles */
	struct {
		struct system_counterval_t scv;
		u32 numerator;
		bool has_base;
		int ret;
	} cases[] = {
		{{(captured - 1000) / 2, CSID_X86_ART, false}, 2, true, 0},	  /* base cycles */
		{{(captured - 1000) / 2, CSID_X86_ART, true}, 2, true, 0},	  /* base nanoseconds (1 GHz) */
		{{captured, CSID_GENERIC, false}, 2, true, -19},		  /* no identified counter */
		{{captured, CSID_X86_KVM_CLK, false}, 2, true, -19},	  /* not our base */
		{{(captured - 1000) / 2, CSID_X86_ART, false}, 0, true, -19}, /* unusable ratio */
		{{(captured - 1000) / 2, CSID_X86_ART, false}, 2, false, -19}, /* no base at all */
	};
	for (auto &tc : cases) {
		SCOPED_TRACE(testing::Message() << "cs_id " << tc.scv.cs_id << " nsecs " << tc.scv.use_nsecs
						<< " num " << tc.numerator << " base " << tc.has_base);
		art.numerator = tc.numerator;
		fc.cs.base = tc.has_base ? &art : nullptr;
		// The base ticks once a nanosecond: in nanoseconds the conversion goes through freq_khz
		// alone, which a zero cycle ratio proves.
		if (tc.scv.use_nsecs)
			art.numerator = 0;
		capture c = {0, 1, tc.scv};
		struct system_device_crosststamp x = {};
		int ret = get_device_system_crosststamp(capture_fn, &c, nullptr, &x);
		ASSERT_EQ(ret, tc.ret);
		if (ret == 0) {
			EXPECT_EQ(x.sys_realtime, real - 2000);
		}
	}
}

TEST_F(CrossTimestamp, CountBeforeCycleLastInterpolatesFromTheHistory)
{
	advance(40000000);
	struct system_time_snapshot h;
	ktime_get_snapshot(&h);
	advance(100000000); /* 50 ms of counter later the interval starts */
	fc.now += 1000;

	// Captured 10 ms after the history (nearer the history: forward) and 40 ms after it (nearer
	// the interval start: backward); a linear clock puts both at exactly history + elapsed.
	for (u64 after : {20000000ULL, 80000000ULL, 0ULL, 100000000ULL}) {
		SCOPED_TRACE(after);
		capture c = {0, 1, {h.cycles + after, CSID_X86_TSC, false}};
		struct system_device_crosststamp x = {};
		ASSERT_EQ(get_device_system_crosststamp(capture_fn, &c, &h, &x), 0);
		EXPECT_EQ(x.sys_monoraw, h.raw + (ktime_t)after / 2);
		EXPECT_EQ(x.sys_realtime, h.real + (ktime_t)after / 2);
	}

	// Without a history, or with one that starts after the capture, nothing can be said.
	capture c = {0, 1, {h.cycles + 20000000, CSID_X86_TSC, false}};
	struct system_device_crosststamp x = {};
	EXPECT_EQ(get_device_system_crosststamp(capture_fn, &c, nullptr, &x), -22);
	struct system_time_snapshot late = h;
	late.cycles = h.cycles + 30000000;
	EXPECT_EQ(get_device_system_crosststamp(capture_fn, &c, &late, &x), -22);
	// A history taken on another clock source is no history for this one.
	struct system_time_snapshot other_cs = h;
	other_cs.cs_was_changed_seq++;
	EXPECT_EQ(get_device_system_crosststamp(capture_fn, &c, &other_cs, &x), -22);
}

TEST_F(CrossTimestamp, RealTimeJumpInTheHistoryIsInterpolatedOnRawTime)
{
	struct system_time_snapshot h;
	ktime_get_snapshot(&h);
	advance(100000000);
	// The real clock jumps a day ahead: the real correction must follow the raw rate, not spread
	// the jump over the history.
	struct timespec64 t = {h.real / (s64)NS + 86400, 0};
	ASSERT_EQ(do_settimeofday64(&t), 0);
	ktime_t real_at_point = ktime_get_real();
	ktime_t raw_at_point = ktime_get_raw();
	fc.now += 1000;

	capture c = {0, 1, {fc.now - 1000 - 20000000, CSID_X86_TSC, false}}; /* 10 ms before the point */
	struct system_device_crosststamp x = {};
	ASSERT_EQ(get_device_system_crosststamp(capture_fn, &c, &h, &x), 0);
	EXPECT_EQ(x.sys_monoraw, raw_at_point - 10000000);
	EXPECT_EQ(x.sys_realtime, real_at_point - 10000000);
}

TEST_F(CrossTimestamp, InterpolationOverLongHistoryOverflows)
{
	struct system_time_snapshot h;
	ktime_get_snapshot(&h);
	// 2^35 cycles (about 17 s) of history: a third of it times the remainder needs 34 + 35 bits.
	advance(1ULL << 35);
	capture c = {0, 1, {h.cycles + (1ULL << 35) / 3 * 2, CSID_X86_TSC, false}};
	struct system_device_crosststamp x = {};
	EXPECT_EQ(get_device_system_crosststamp(capture_fn, &c, &h, &x), -75);
	// The same split over a short history fits.
	ktime_get_snapshot(&h);
	advance(30000000);
	c.scv.cycles = h.cycles + 20000000;
	EXPECT_EQ(get_device_system_crosststamp(capture_fn, &c, &h, &x), 0);
	EXPECT_EQ(x.sys_monoraw, h.raw + 10000000);
}

TEST_F(CrossTimestamp, RealTimeToBaseClock)
{
	advance(60000000);
	EXPECT_TRUE(timekeeping_clocksource_has_base(CSID_X86_ART));
	EXPECT_FALSE(timekeeping_clocksource_has_base(CSID_X86_KVM_CLK));

	// 1 ms ahead is 2,000,000 of our cycles past now: (count - 1000) / 2 on the base clock.
	ktime_t future = ktime_get_real() + 1000000;
	u64 base = 0;
	ASSERT_TRUE(ktime_real_to_base_clock(future, CSID_X86_ART, &base));
	EXPECT_EQ(base, (fc.now + 2000000 - 1000) / 2);

	// Refusals: before the last accumulation, too far ahead to shift, another base, no ratio,
	// no base.
	ktime_t at_cycle_last = ktime_get_coarse_real();
	ASSERT_NE(at_cycle_last % (s64)NS, 0);
	EXPECT_FALSE(ktime_real_to_base_clock(at_cycle_last - (at_cycle_last % (s64)NS) - 1, CSID_X86_ART, &base));
	EXPECT_FALSE(ktime_real_to_base_clock(at_cycle_last - 1, CSID_X86_ART, &base));
	EXPECT_FALSE(ktime_real_to_base_clock(KTIME_MAX, CSID_X86_ART, &base));
	EXPECT_FALSE(ktime_real_to_base_clock(future, CSID_X86_KVM_CLK, &base));
	art.denominator = 0;
	EXPECT_FALSE(ktime_real_to_base_clock(future, CSID_X86_ART, &base));
	fc.cs.base = nullptr;
	EXPECT_FALSE(ktime_real_to_base_clock(future, CSID_X86_ART, &base));
	EXPECT_FALSE(timekeeping_clocksource_has_base(CSID_X86_ART));
	EXPECT_EQ(base, (fc.now + 2000000 - 1000) / 2); /* a refusal leaves the result alone */
}

} // namespace
