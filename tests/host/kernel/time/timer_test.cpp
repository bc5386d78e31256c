// The timer wheel over a simulated clock: jiffies is moved by the test and the TIMER softirq run
// by hand. A timer must never fire before its expiry and must fire within its level's granularity
// after it (the level chosen by its distance, from the wheel's geometry table), whether the clock
// steps one jiffy at a time or jumps many at once; plus the arming calls' results and misuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <zorvo/timer.h>
#include <zorvo/jiffies.h>
#include <zorvo/interrupt.h>
#include <zorvo/hrtimer.h>
#include <zorvo/cpumask.h>
#include <zorvo/sched.h>

#include "fake_percpu.h"

extern "C" unsigned int zorvo_host_warn_count;

// What the wheel calls outside itself: the softirq layer and the rest of the tick.
static unsigned int timer_softirq_raised;
extern "C" void open_softirq(int, void (*)(void)) {}
extern "C" void raise_softirq(unsigned int nr)
{
	if (nr == TIMER_SOFTIRQ)
		timer_softirq_raised++;
}
extern "C" void hrtimer_run_queues(void) {}
extern "C" void sched_tick(void) {}
extern "C" void irq_work_tick(void) {}

namespace {

/* Granularity of the level a timer delta jiffies away lands on (the wheel's geometry table). */
unsigned long granularity(unsigned long delta)
{
	static const unsigned long level_start[] = {0, 63, 504, 4032, 32256, 258048, 2064384, 16515072};
	unsigned int lvl = 0;
	while (lvl < 7 && delta >= level_start[lvl + 1])
		lvl++;
	return 1UL << (3 * lvl);
}

struct Probe {
	struct timer_list timer;
	unsigned long armed_at = 0;
	unsigned long expires = 0;
	unsigned long fired_at = 0;
	int fired = 0;
	int order = -1;
};

int fire_seq;

void probe_fn(struct timer_list *t)
{
	Probe *p = from_timer(p, t, timer);
	p->fired++;
	p->fired_at = jiffies;
	p->order = fire_seq++;
}

class TimerWheel : public ::testing::TestWithParam<unsigned long> {
protected:
	void SetUp() override
	{
		jiffies_64 = GetParam();
		fire_seq = 0;
		init_timers();
	}

	/* One tick: jiffies advances and the softirq runs, as the tick would have it raised. */
	static void tick(unsigned long n = 1)
	{
		for (unsigned long i = 0; i < n; i++) {
			jiffies_64 = jiffies_64 + 1;
			run_timer_softirq();
		}
	}

	/* A jump of n jiffies with one softirq run: how the wheel catches up after a long pause. */
	static void jump(unsigned long n)
	{
		jiffies_64 = jiffies_64 + n;
		run_timer_softirq();
	}

	static void arm(Probe &p, unsigned long delta)
	{
		timer_setup(&p.timer, probe_fn, 0);
		p.armed_at = jiffies;
		p.expires = jiffies + delta;
		mod_timer(&p.timer, p.expires);
	}
};

TEST_P(TimerWheel, StepByStepEveryDistanceFiresOnceWithinItsGranularity)
{
	std::mt19937_64 rng(GetParam());
	std::vector<unsigned long> deltas = {0, 1, 2, 62, 63, 64, 503, 504, 505, 4031, 4032, 32255, 32256, 258047, 258048};
	for (int i = 0; i < 200; i++)
		deltas.push_back(rng() % 400000); // up to about 67 minutes
	std::vector<Probe> probes(deltas.size());
	for (size_t i = 0; i < deltas.size(); i++) {
		arm(probes[i], deltas[i]);
		if (i % 16 == 0)
			tick();
	}
	tick(400000 + 32768 + 64);

	for (const Probe &p : probes) {
		unsigned long delta = p.expires - p.armed_at;
		ASSERT_EQ(p.fired, 1) << "delta " << delta;
		long late = (long)(p.fired_at - p.expires);
		EXPECT_GE(late, 1) << "delta " << delta;
		EXPECT_LE((unsigned long)late, granularity(delta)) << "delta " << delta;
	}
	// Order: a timer whose latest firing time lies before another's earliest fired first.
	for (const Probe &a : probes)
		for (const Probe &b : probes) {
			if (time_before(a.expires + granularity(a.expires - a.armed_at), b.expires + 1)) {
				EXPECT_LT(a.order, b.order);
			}
		}
}

TEST_P(TimerWheel, JumpsOfManyJiffiesFireEverythingDueAndNothingEarly)
{
	std::mt19937_64 rng(GetParam() ^ 0x5eed);
	std::vector<Probe> probes(300);
	for (Probe &p : probes)
		arm(p, rng() % 4000000); // up to about 11 hours, levels 0 to 6
	unsigned long end = jiffies + 4000000 + 262144 + 64;
	while (time_before(jiffies, end)) {
		jump(1 + rng() % 6000);
		unsigned long now = jiffies;
		for (const Probe &p : probes) {
			unsigned long latest = p.expires + granularity(p.expires - p.armed_at);
			if (p.fired) {
				EXPECT_TRUE(time_after(p.fired_at, p.expires));
			} else {
				ASSERT_TRUE(time_before(now, latest)) << "overdue: delta " << p.expires - p.armed_at;
			}
		}
	}
	for (const Probe &p : probes)
		EXPECT_EQ(p.fired, 1);
}

TEST_P(TimerWheel, LevelEdgesAndTheFarFutureClamp)
{
	Probe p62, p63, past, far;
	arm(p62, 62);
	arm(p63, 63);
	timer_setup(&past.timer, probe_fn, 0);
	past.expires = jiffies - 5;
	mod_timer(&past.timer, past.expires);
	arm(far, 200UL * 24 * 3600 * HZ); // 200 days

	tick();
	EXPECT_EQ(past.fired, 1) << "an expiry in the past fires at the next processed jiffy";
	tick(61);
	EXPECT_EQ(p62.fired, 0);
	tick();
	EXPECT_EQ(p62.fired, 1) << "level 0 fires one jiffy after its expiry";
	EXPECT_EQ(p62.fired_at - p62.armed_at, 63UL);
	tick(8);
	ASSERT_EQ(p63.fired, 1);
	EXPECT_EQ(p63.fired_at % 8, 0UL) << "level 1 fires on a multiple of 8";
	EXPECT_GT(p63.fired_at, p63.expires);
	EXPECT_LE(p63.fired_at, p63.expires + 8);

	// Beyond the wheel's reach the timer is kept at its limit, about 15 days: it fires at the
	// first level-7 boundary after that.
	jump(far.armed_at + 130023424 - jiffies);
	EXPECT_EQ(far.fired, 0);
	while (!far.fired && time_before(jiffies, far.armed_at + 132120577))
		tick();
	ASSERT_EQ(far.fired, 1);
	unsigned long after = far.fired_at - far.armed_at;
	EXPECT_GT(after, 130023424UL);
	EXPECT_LE(after, 132120576UL);
	EXPECT_EQ(far.fired_at % (1UL << 21), 0UL);
}

TEST_P(TimerWheel, ArmingCallsReportPendingAndRespectTheirOptions)
{
	Probe p;
	timer_setup(&p.timer, probe_fn, 0);
	unsigned long j = jiffies;

	EXPECT_EQ(mod_timer_pending(&p.timer, j + 10), 0);
	EXPECT_FALSE(timer_pending(&p.timer)) << "mod_timer_pending does not arm an idle timer";
	EXPECT_EQ(timer_reduce(&p.timer, j + 50), 0);
	EXPECT_TRUE(timer_pending(&p.timer)) << "timer_reduce arms an idle timer";
	EXPECT_EQ(timer_reduce(&p.timer, j + 80), 1);
	EXPECT_EQ(p.timer.expires, j + 50) << "a later expiry does not move it";
	EXPECT_EQ(timer_reduce(&p.timer, j + 20), 1);
	EXPECT_EQ(p.timer.expires, j + 20);
	EXPECT_EQ(mod_timer(&p.timer, j + 20), 1);
	EXPECT_EQ(mod_timer(&p.timer, j + 300), 1);
	EXPECT_EQ(mod_timer_pending(&p.timer, j + 30), 1);

	tick(29);
	EXPECT_EQ(p.fired, 0) << "the last expiry set wins";
	tick(2);
	EXPECT_EQ(p.fired, 1);

	// Deleting: pending reports 1, idle 0; a deleted timer never fires.
	EXPECT_EQ(mod_timer(&p.timer, jiffies + 5), 0);
	EXPECT_EQ(timer_delete(&p.timer), 1);
	EXPECT_EQ(timer_delete(&p.timer), 0);
	EXPECT_EQ(try_to_del_timer_sync(&p.timer), 0);
	tick(20);
	EXPECT_EQ(p.fired, 1);

	// After a shutdown arming is refused.
	mod_timer(&p.timer, jiffies + 5);
	EXPECT_EQ(timer_shutdown_sync(&p.timer), 1);
	EXPECT_EQ(mod_timer(&p.timer, jiffies + 5), 0);
	EXPECT_FALSE(timer_pending(&p.timer));

	// add_timer on a pending timer warns and leaves it alone.
	Probe q;
	arm(q, 40);
	q.timer.expires = jiffies + 2;
	add_timer(&q.timer);
	tick(10);
	EXPECT_EQ(q.fired, 0);
	q.timer.expires = q.expires; // what the wheel still holds it by
	tick(31);
	EXPECT_EQ(q.fired, 1);
}

struct Rearm {
	struct timer_list timer;
	std::vector<unsigned long> runs;
};

void rearm_fn(struct timer_list *t)
{
	Rearm *r = from_timer(r, t, timer);
	r->runs.push_back(jiffies);
	if (r->runs.size() < 3)
		mod_timer(t, jiffies); // due now: must wait for the next jiffy, not loop in this pass
}

TEST_P(TimerWheel, CallbackRearmingForTheCurrentJiffyRunsAtTheNextOne)
{
	Rearm r;
	timer_setup(&r.timer, rearm_fn, 0);
	mod_timer(&r.timer, jiffies + 3);
	tick(10);
	ASSERT_EQ(r.runs.size(), 3U);
	EXPECT_EQ(r.runs[1], r.runs[0] + 1);
	EXPECT_EQ(r.runs[2], r.runs[1] + 1);
}

TEST_P(TimerWheel, TheTickRaisesTheSoftirqOnlyWhenABucketIsDue)
{
	Probe p;
	arm(p, 5);
	timer_softirq_raised = 0;
	for (int i = 0; i < 5; i++) {
		jiffies_64 = jiffies_64 + 1;
		update_process_times(0);
	}
	EXPECT_EQ(timer_softirq_raised, 0U);
	jiffies_64 = jiffies_64 + 1;
	update_process_times(0);
	EXPECT_EQ(timer_softirq_raised, 1U);
	run_timer_softirq();
	EXPECT_EQ(p.fired, 1);
}

// Near the 32-bit wrap (the boot value) and near the 64-bit one.
INSTANTIATE_TEST_SUITE_P(Starts, TimerWheel, ::testing::Values(INITIAL_JIFFIES, ~0UL - 100000UL));

TEST(RoundJiffies, RoundsToWholeSecondsPerCpuSkewAndKeepsPastValues)
{
	jiffies_64 = 1000;
	struct Case {
		unsigned long j;
		int cpu;
		unsigned long round, up;
	} cases[] = {
		{5124, 0, 5100, 5200}, // 24 past a second: down
		{5125, 0, 5200, 5200}, // 25 past: up
		{5200, 0, 5200, 5300}, // a whole second: round_up still moves to the next
		{5121, 1, 5097, 5197}, // CPU 1 is skewed by 3 jiffies
		{1010, 0, 1010, 1100}, // rounding down would land in the past: unchanged
		{900, 0, 900, 900},    // already past: unchanged
	};
	for (const Case &c : cases) {
		EXPECT_EQ(__round_jiffies(c.j, c.cpu), c.round) << c.j;
		EXPECT_EQ(__round_jiffies_up(c.j, c.cpu), c.up) << c.j;
		EXPECT_EQ(__round_jiffies_relative(c.j - 1000, c.cpu), c.round - 1000) << c.j;
		EXPECT_EQ(__round_jiffies_up_relative(c.j - 1000, c.cpu), c.up - 1000) << c.j;
	}
}

TEST(TimerWheelCpus, ADeadCpusTimersMoveAndStillFireOnTime)
{
	nr_cpu_ids = 2;
	cpumask_set_cpu(1, &__cpu_possible_mask);
	fake_percpu_setup(2);
	jiffies_64 = INITIAL_JIFFIES;
	init_timers();

	std::vector<Probe> probes(40);
	fake_percpu_become(1);
	for (size_t i = 0; i < probes.size(); i++) {
		timer_setup(&probes[i].timer, probe_fn, 0);
		probes[i].armed_at = jiffies;
		probes[i].expires = jiffies + 1 + i * 97;
		mod_timer(&probes[i].timer, probes[i].expires);
		EXPECT_EQ(probes[i].timer.flags & TIMER_CPUMASK, 1U);
	}
	// Re-armed from CPU 0, a timer moves to CPU 0's wheel.
	fake_percpu_become(0);
	mod_timer(&probes[0].timer, probes[0].expires + 1);
	probes[0].expires++;
	EXPECT_EQ(probes[0].timer.flags & TIMER_CPUMASK, 0U);

	timers_prepare_cpu(1);
	timers_dead_cpu(1);
	for (unsigned long n = 0; n < 40 * 97 + 600; n++) {
		jiffies_64 = jiffies_64 + 1;
		run_timer_softirq();
	}
	for (const Probe &p : probes) {
		EXPECT_EQ(p.timer.flags & TIMER_CPUMASK, 0U);
		ASSERT_EQ(p.fired, 1);
		EXPECT_GT(p.fired_at, p.expires);
		EXPECT_LE(p.fired_at - p.expires, granularity(p.expires - p.armed_at));
	}
	fake_percpu_reset();
	cpumask_clear_cpu(1, &__cpu_possible_mask);
	nr_cpu_ids = 1;
}

} // namespace
