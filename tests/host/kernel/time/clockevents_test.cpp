// Clock-event devices and the tick: conversion bounds, delta clamping, the minimum-delta retry
// rule, state changes, the per-CPU choice of tick device and the periodic tick advancing jiffies.
#include "timekeeping_fixture.h"
#include <vector>

namespace {

constexpr u64 NS = 1000000000ULL;

// A device counting at 1 MHz whose programming the test records and may make fail.
struct fake_ced {
	struct clock_event_device dev;
	std::vector<unsigned long> programmed;
	int fail_next = 0; /* < 0: fail forever */
	unsigned int events = 0;
};

static fake_ced *fake_of(struct clock_event_device *d) { return reinterpret_cast<fake_ced *>(d); }

static int fake_set_next_event(unsigned long ticks, struct clock_event_device *d)
{
	fake_ced *f = fake_of(d);
	f->programmed.push_back(ticks);
	if (f->fail_next < 0)
		return -ETIME;
	if (f->fail_next > 0) {
		f->fail_next--;
		return -ETIME;
	}
	return 0;
}

static void fake_ced_init(fake_ced *f, const char *name, int rating, unsigned int features, const struct cpumask *mask)
{
	f->dev.name = name;
	f->dev.rating = rating;
	f->dev.features = features;
	f->dev.set_next_event = fake_set_next_event;
	f->dev.cpumask = mask;
	f->dev.irq = -1;
	INIT_LIST_HEAD(&f->dev.list);
}

// The clocks run on a counter the test moves: ktime_get is the counter in nanoseconds.
class ClockEvents : public testing::Test {
protected:
	fake_counter fc;

	void SetUp() override
	{
		zorvo_host_log.clear();
		host_set_current(&host_boot_task); /* the owner the host's mutexes record */
		timekeeping_init();
		fake_counter_init(&fc, "fake", 300, CLOCKSOURCE_MASK(64));
		__clocksource_update_freq_scale(&fc.cs, 1, 1000000000);
		ASSERT_EQ(timekeeping_notify(&fc.cs), 0);
	}
};

TEST_F(ClockEvents, DeltaToNsNeverBelowOneMicrosecondAndSaturates)
{
	static fake_ced f;
	fake_ced_init(&f, "conv", 100, CLOCK_EVT_FEAT_ONESHOT, cpumask_of(0));
	f.dev.min_delta_ticks = 1;
	f.dev.max_delta_ticks = 0xffffffff;
	clockevents_config(&f.dev, 1000000);
	EXPECT_EQ(clockevent_delta2ns(1, &f.dev), 1000U);
	EXPECT_EQ(clockevent_delta2ns(0, &f.dev), 1000U);
	// 2^32 - 1 ticks at 1 MHz is about 4295 s, to the precision of the conversion factor.
	EXPECT_NEAR((double)clockevent_delta2ns(0xffffffff, &f.dev), 4294967295000.0, 4294967295000.0 * 1e-6);
	// The upper bound never exceeds what the hardware can count.
	EXPECT_LE(((unsigned __int128)f.dev.max_delta_ns * f.dev.mult) >> f.dev.shift, f.dev.max_delta_ticks);
	// A latch whose shifted value overflows saturates instead of wrapping small.
	EXPECT_GT(clockevent_delta2ns(~0UL, &f.dev), 4294967295000ULL);
}

TEST_F(ClockEvents, ProgrammingClampsIntoTheDeviceRange)
{
	static fake_ced f;
	fake_ced_init(&f, "clamp", 100, CLOCK_EVT_FEAT_ONESHOT, cpumask_of(0));
	f.dev.min_delta_ticks = 10;     /* 10 us */
	f.dev.max_delta_ticks = 100000; /* 100 ms */
	clockevents_config(&f.dev, 1000000);
	clockevents_switch_state(&f.dev, CLOCK_EVT_STATE_ONESHOT);
	ktime_t now = ktime_get();

	const struct {
		s64 delta_ns;
		unsigned long ticks;
	} cases[] = {{500000, 500}, {1000, 10}, {10 * (s64)NS, 100000}};
	for (const auto &c : cases) {
		f.programmed.clear();
		EXPECT_EQ(clockevents_program_event(&f.dev, now + c.delta_ns, false), 0);
		ASSERT_EQ(f.programmed.size(), 1U);
		EXPECT_NEAR((double)f.programmed[0], (double)c.ticks, 1.0) << c.delta_ns;
		EXPECT_EQ(f.dev.next_event, now + c.delta_ns);
	}
	// A time already past is refused without force, and is not programmed.
	f.programmed.clear();
	EXPECT_EQ(clockevents_program_event(&f.dev, now - 1, false), -ETIME);
	EXPECT_TRUE(f.programmed.empty());
}

TEST_F(ClockEvents, ForcedProgrammingRaisesTheMinimumThenGivesUp)
{
	static fake_ced f;
	fake_ced_init(&f, "stuck", 100, CLOCK_EVT_FEAT_ONESHOT, cpumask_of(0));
	f.dev.min_delta_ticks = 1;
	f.dev.max_delta_ticks = 0xffffffff;
	clockevents_config(&f.dev, 1000000);
	clockevents_switch_state(&f.dev, CLOCK_EVT_STATE_ONESHOT);
	f.fail_next = -1;
	fc.now += NS;

	EXPECT_EQ(clockevents_program_event(&f.dev, ktime_get() - 5, true), -ETIME);
	// Three tries at each minimum: 1000 ns, 5000 ns, then x1.5 steps up to the 10 ms cap.
	std::vector<u64> mins = {1000, 5000};
	while (mins.back() < 10000000)
		mins.push_back(std::min<u64>(mins.back() + mins.back() / 2, 10000000));
	EXPECT_EQ(f.programmed.size(), 3 * mins.size());
	EXPECT_EQ(f.dev.retries, 3 * mins.size());
	EXPECT_EQ(log_count("CE: stuck increased min_delta_ns to"), mins.size() - 1);
	EXPECT_EQ(log_count("CE: stuck increased min_delta_ns to 10000000 nsec\n"), 1U);
	EXPECT_EQ(log_count("CE: Reprogramming failure. Giving up\n"), 1U);
	EXPECT_EQ(f.dev.next_event, KTIME_MAX);
	EXPECT_EQ(f.dev.min_delta_ns, 10000000U);
}

TEST_F(ClockEvents, ForcedProgrammingRecoversOnceTheDeviceAccepts)
{
	static fake_ced f;
	fake_ced_init(&f, "flaky", 100, CLOCK_EVT_FEAT_ONESHOT, cpumask_of(0));
	f.dev.min_delta_ticks = 2;
	f.dev.max_delta_ticks = 0xffffffff;
	clockevents_config(&f.dev, 1000000);
	clockevents_switch_state(&f.dev, CLOCK_EVT_STATE_ONESHOT);
	f.fail_next = 4; /* the direct try and three at the configured minimum */

	ktime_t now = ktime_get();
	EXPECT_EQ(clockevents_program_event(&f.dev, now + 50000, true), 0);
	EXPECT_EQ(f.programmed.size(), 5U);
	EXPECT_EQ(f.dev.min_delta_ns, 5000U);
	EXPECT_EQ(f.dev.next_event, now + 5000);
}

TEST_F(ClockEvents, ShutDownDeviceOnlyRecordsTheTime)
{
	static fake_ced f;
	fake_ced_init(&f, "off", 100, CLOCK_EVT_FEAT_ONESHOT, cpumask_of(0));
	f.dev.min_delta_ticks = 1;
	f.dev.max_delta_ticks = 1000;
	clockevents_config(&f.dev, 1000000);
	clockevents_switch_state(&f.dev, CLOCK_EVT_STATE_SHUTDOWN);
	EXPECT_EQ(clockevents_program_event(&f.dev, ktime_get() + 100000, false), 0);
	EXPECT_TRUE(f.programmed.empty());
	EXPECT_EQ(f.dev.next_event, ktime_get() + 100000);
}

TEST_F(ClockEvents, StateChangesNeedTheFeatureAndTheRightStartingState)
{
	static fake_ced f;
	fake_ced_init(&f, "states", 100, CLOCK_EVT_FEAT_PERIODIC, cpumask_of(0));
	clockevents_switch_state(&f.dev, CLOCK_EVT_STATE_ONESHOT);
	EXPECT_EQ(f.dev.state_use_accessors, CLOCK_EVT_STATE_DETACHED);
	clockevents_switch_state(&f.dev, CLOCK_EVT_STATE_PERIODIC);
	EXPECT_EQ(f.dev.state_use_accessors, CLOCK_EVT_STATE_PERIODIC);
	unsigned int warns = zorvo_host_warn_count;
	clockevents_switch_state(&f.dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
	EXPECT_EQ(f.dev.state_use_accessors, CLOCK_EVT_STATE_PERIODIC);
	EXPECT_EQ(zorvo_host_warn_count, warns + 1);
	// A failing callback leaves the recorded state alone.
	f.dev.set_state_shutdown = [](struct clock_event_device *) { return -EIO; };
	clockevents_switch_state(&f.dev, CLOCK_EVT_STATE_SHUTDOWN);
	EXPECT_EQ(f.dev.state_use_accessors, CLOCK_EVT_STATE_PERIODIC);
}

static void count_event(struct clock_event_device *) {}

TEST_F(ClockEvents, PerCpuDeviceReplacesAHigherRatedGlobalOne)
{
	// Two possible CPUs, so a device may serve both; only this one runs.
	nr_cpu_ids = 2;
	static struct cpumask two;
	cpumask_set_cpu(0, &two);
	cpumask_set_cpu(1, &two);
	static fake_ced global, local, periodic_only;
	fake_ced_init(&global, "global", 300, CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_PERIODIC, &two);
	fake_ced_init(&local, "local", 100, CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_PERIODIC, cpumask_of(0));
	fake_ced_init(&periodic_only, "periodic", 500, CLOCK_EVT_FEAT_PERIODIC, cpumask_of(0));
	for (fake_ced *f : {&global, &local, &periodic_only}) {
		f->dev.min_delta_ticks = 1;
		f->dev.max_delta_ticks = 0xffffffff;
		f->dev.event_handler = count_event;
	}

	clockevents_config_and_register(&global.dev, 1000000, 1, 0xffffffff);
	EXPECT_EQ(tick_get_device(0)->evtdev, &global.dev);
	EXPECT_EQ(global.dev.event_handler, tick_handle_periodic);
	EXPECT_EQ(global.dev.state_use_accessors, CLOCK_EVT_STATE_PERIODIC);

	clockevents_config_and_register(&local.dev, 1000000, 1, 0xffffffff);
	EXPECT_EQ(tick_get_device(0)->evtdev, &local.dev);
	EXPECT_EQ(global.dev.state_use_accessors, CLOCK_EVT_STATE_DETACHED);
	EXPECT_EQ(global.dev.event_handler, clockevents_handle_noop);

	// Higher rated but without one-shot mode: it cannot replace a one-shot capable device.
	clockevents_register_device(&periodic_only.dev);
	EXPECT_EQ(tick_get_device(0)->evtdev, &local.dev);
}

TEST_F(ClockEvents, PeriodicTickAdvancesJiffiesAndReprogramsOneShotDevices)
{
	static fake_ced f;
	fake_ced_init(&f, "oneshot", 100, CLOCK_EVT_FEAT_ONESHOT, cpumask_of(0));
	fc.now = 7 * NS;
	clockevents_config_and_register(&f.dev, 1000000, 1, 0xffffffff);
	ASSERT_EQ(tick_get_device(0)->evtdev, &f.dev);
	// Without periodic mode the tick is emulated in one-shot state, one tick ahead each time.
	EXPECT_EQ(f.dev.state_use_accessors, CLOCK_EVT_STATE_ONESHOT);
	ktime_t first = f.dev.next_event;

	u64 j0 = jiffies_64;
	unsigned int s0 = process_ticks;
	for (int i = 1; i <= 3; i++) {
		fc.now += TICK_NSEC;
		f.dev.event_handler(&f.dev);
		EXPECT_EQ(jiffies_64, j0 + i);
		EXPECT_EQ(process_ticks, s0 + i);
		EXPECT_EQ(f.dev.next_event, first + i * TICK_NSEC);
	}

	// Two ticks missed and the clock not good enough for high resolution: the handler catches
	// up its programming by whole ticks but runs the tick work once, not for the missed ticks.
	fc.now += 3 * TICK_NSEC;
	f.dev.event_handler(&f.dev);
	EXPECT_EQ(jiffies_64, j0 + 4);
	EXPECT_EQ(f.dev.next_event, first + 6 * TICK_NSEC);
}

} // namespace
