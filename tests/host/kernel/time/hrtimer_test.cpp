// High-resolution timers on a clock moved by the test: expiry order and soft expiry with slack,
// restarting from the callback, forwarding by whole intervals, saturation of far expiries, and
// the expiry interrupt's rule for an event that keeps being in the past (three passes, one hang,
// the next event pushed out).
#include <gtest/gtest.h>

#include <vector>

#include <zorvo/hrtimer.h>
#include <zorvo/interrupt.h>
#include <zorvo/timekeeping.h>
#include <zorvo/clockchips.h>
#include <zorvo/tick.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/errno.h>
#include <zorvo/kernel.h>

DECLARE_PER_CPU(struct hrtimer_cpu_base, hrtimer_bases);

// The clock, the tick device and the softirq layer, as far as the timers reach them.
static ktime_t mono_now;
static unsigned int hrtimer_softirq_raised;
static int program_calls;
static bool program_fails;
static ktime_t programmed;
static ktime_t interrupt_cost; // how far the clock moves while a pass runs
static struct clock_event_device fake_dev;
static struct tick_device fake_tick_dev = {&fake_dev, TICKDEV_MODE_ONESHOT};

extern "C" ktime_t ktime_get(void) { return mono_now; }
extern "C" ktime_t ktime_get_with_offset(enum tk_offsets) { return mono_now; }
extern "C" ktime_t ktime_get_update_offsets_now(unsigned int *, ktime_t *offs_real, ktime_t *offs_boot, ktime_t *offs_tai)
{
	*offs_real = *offs_boot = *offs_tai = 0;
	mono_now += interrupt_cost;
	return mono_now;
}
extern "C" struct tick_device *tick_get_device(int) { return &fake_tick_dev; }
extern "C" int clockevents_program_event(struct clock_event_device *, ktime_t expires, bool force)
{
	program_calls++;
	programmed = expires;
	return program_fails && !force ? -ETIME : 0;
}
extern "C" void raise_softirq_irqoff(unsigned int nr)
{
	if (nr == HRTIMER_SOFTIRQ)
		hrtimer_softirq_raised++;
}
extern "C" void open_softirq(int, void (*)(void)) {}
// Setting the time lives next to ktime_add_safe; nothing here sets it.
extern "C" bool capable(int) { return false; }
extern "C" int do_settimeofday64(const struct timespec64 *) { return -EPERM; }

namespace {

struct Probe {
	struct hrtimer timer;
	std::vector<ktime_t> runs;
	int restarts = 0;
	bool start_itself = false;
};

std::vector<Probe *> run_order;

enum hrtimer_restart probe_fn(struct hrtimer *t)
{
	Probe *p = container_of(t, Probe, timer);
	p->runs.push_back(mono_now);
	run_order.push_back(p);
	if (p->restarts > 0) {
		p->restarts--;
		if (p->start_itself)
			hrtimer_start(t, 10000000, HRTIMER_MODE_REL);
		else
			hrtimer_forward_now(t, 10000000);
		return HRTIMER_RESTART;
	}
	return HRTIMER_NORESTART;
}

class HrTimer : public ::testing::Test {
protected:
	void SetUp() override
	{
		mono_now = 1000000000;
		interrupt_cost = 0;
		program_fails = false;
		program_calls = 0;
		hrtimer_softirq_raised = 0;
		run_order.clear();
		hrtimers_init();
	}
	void TearDown() override { this_cpu_ptr(&hrtimer_bases)->hres_active = 0; }

	static void setup(Probe &p, enum hrtimer_mode mode = HRTIMER_MODE_REL)
	{
		hrtimer_setup(&p.timer, probe_fn, CLOCK_MONOTONIC, mode);
	}
	/* Moves the clock and runs what the tick would run. */
	static void advance_to(ktime_t t)
	{
		mono_now = t;
		hrtimer_run_queues();
	}
};

TEST_F(HrTimer, ExpireInOrderOfTheirTimesWithSlackJoiningAnEarlierRun)
{
	Probe a, b, c, slack;
	for (Probe *p : {&a, &b, &c, &slack})
		setup(*p);
	hrtimer_start(&c.timer, 3000, HRTIMER_MODE_REL);
	hrtimer_start(&a.timer, 1000, HRTIMER_MODE_REL);
	hrtimer_start(&b.timer, 2000, HRTIMER_MODE_REL);
	// May run from 2500 on, must by 9000: it goes with the run at 3000, after the timers whose
	// hard expiry is earlier.
	hrtimer_start_range_ns(&slack.timer, 2500, 6500, HRTIMER_MODE_REL);

	advance_to(mono_now + 999);
	EXPECT_TRUE(run_order.empty()) << "nothing runs before its time";
	advance_to(mono_now + 1 + 2000);
	ASSERT_EQ(run_order.size(), 4U);
	EXPECT_EQ(run_order[0], &a);
	EXPECT_EQ(run_order[1], &b);
	EXPECT_EQ(run_order[2], &c);
	EXPECT_EQ(run_order[3], &slack);
	for (Probe *p : {&a, &b, &c, &slack})
		EXPECT_FALSE(hrtimer_active(&p->timer));
}

TEST_F(HrTimer, RestartFromTheCallbackQueuesOnceEitherWay)
{
	Probe fwd, self;
	setup(fwd);
	setup(self);
	fwd.restarts = 2;
	self.restarts = 2;
	self.start_itself = true;
	ktime_t t0 = mono_now;
	hrtimer_start(&fwd.timer, 10000000, HRTIMER_MODE_REL);
	hrtimer_start(&self.timer, 10000000, HRTIMER_MODE_REL);

	// Ticks of 10 ms (restarts closer than the resolution are pushed to it).
	for (ktime_t t = t0 + 10000000; t <= t0 + 100000000; t += 10000000)
		advance_to(t);
	std::vector<ktime_t> want = {t0 + 10000000, t0 + 20000000, t0 + 30000000};
	EXPECT_EQ(fwd.runs, want);
	EXPECT_EQ(self.runs, want);
	EXPECT_FALSE(hrtimer_active(&fwd.timer));
	EXPECT_FALSE(hrtimer_active(&self.timer));
}

TEST_F(HrTimer, CancelReportsWhatItFound)
{
	Probe p;
	setup(p);
	EXPECT_EQ(hrtimer_try_to_cancel(&p.timer), 0);
	hrtimer_start(&p.timer, 500, HRTIMER_MODE_REL);
	EXPECT_TRUE(hrtimer_active(&p.timer));
	EXPECT_EQ(hrtimer_get_remaining(&p.timer), 500);
	EXPECT_EQ(hrtimer_cancel(&p.timer), 1);
	EXPECT_EQ(hrtimer_cancel(&p.timer), 0);
	advance_to(mono_now + 1000);
	EXPECT_TRUE(p.runs.empty());
}

TEST_F(HrTimer, FarAndNegativeRelativeTimesNeverExpireAndDoNotOverflow)
{
	Probe far, neg, huge_slack;
	setup(far);
	setup(neg);
	setup(huge_slack);
	hrtimer_start(&far.timer, KTIME_MAX, HRTIMER_MODE_REL);
	EXPECT_EQ(hrtimer_get_expires(&far.timer), KTIME_MAX);
	hrtimer_start(&neg.timer, -5, HRTIMER_MODE_REL);
	EXPECT_EQ(hrtimer_get_expires(&neg.timer), KTIME_MAX);
	hrtimer_start_range_ns(&huge_slack.timer, 10, 1ULL << 63, HRTIMER_MODE_REL);
	EXPECT_EQ(hrtimer_get_softexpires(&huge_slack.timer), mono_now + 10);
	EXPECT_EQ(hrtimer_get_expires(&huge_slack.timer), KTIME_MAX);

	advance_to(KTIME_MAX / 2);
	EXPECT_TRUE(far.runs.empty());
	EXPECT_TRUE(neg.runs.empty());
	// Queued behind them (equal hard expiries keep their order), the slack timer runs once they
	// are gone: its soft expiry decides when it may run.
	EXPECT_EQ(hrtimer_cancel(&far.timer), 1);
	EXPECT_EQ(hrtimer_cancel(&neg.timer), 1);
	advance_to(KTIME_MAX / 2 + 1);
	EXPECT_EQ(huge_slack.runs.size(), 1U);
}

TEST_F(HrTimer, ForwardCountsWholeIntervals)
{
	Probe p;
	setup(p, HRTIMER_MODE_ABS);
	struct Case {
		ktime_t now;
		u64 overruns;
		ktime_t expires_after;
	} cases[] = {
		{5, 0, 10},	  // before the expiry: nothing
		{10, 1, 10 + 10000000},
		{10 + 3 * 10000000, 4, 10 + 4 * 10000000}, // exactly on a multiple: one past now
		{10 + 3 * 10000000 + 1, 4, 10 + 4 * 10000000},
	};
	for (const Case &c : cases) {
		hrtimer_set_expires(&p.timer, 10);
		// Below the resolution of the low-resolution mode: raised to one tick.
		EXPECT_EQ(hrtimer_forward(&p.timer, c.now, 1000), c.overruns) << c.now;
		EXPECT_EQ(hrtimer_get_expires(&p.timer), c.expires_after) << c.now;
	}
}

TEST_F(HrTimer, SoftTimersRunFromTheSoftirq)
{
	Probe soft;
	hrtimer_setup(&soft.timer, probe_fn, CLOCK_MONOTONIC, HRTIMER_MODE_REL_SOFT);
	hrtimer_start(&soft.timer, 1000, HRTIMER_MODE_REL_SOFT);
	advance_to(mono_now + 1000);
	EXPECT_TRUE(soft.runs.empty()) << "not in the hard run";
	EXPECT_EQ(hrtimer_softirq_raised, 1U);
	hrtimer_run_softirq();
	EXPECT_EQ(soft.runs.size(), 1U);
}

TEST_F(HrTimer, AnInterruptWhoseNextEventStaysInThePastMakesThreePassesThenBacksOff)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	cpu_base->hres_active = 1;
	Probe p;
	setup(p);
	p.restarts = 1000;
	hrtimer_start(&p.timer, 1000, HRTIMER_MODE_REL); // restarts itself 1 us ahead each run
	mono_now += 1000;

	// Every pass takes 60 ms of clock time, so the device can never be programmed in time.
	interrupt_cost = 60000000;
	program_fails = true;
	ktime_t entry = mono_now + interrupt_cost;
	hrtimer_interrupt(&fake_dev);
	EXPECT_EQ(cpu_base->nr_retries, 3);
	EXPECT_EQ(cpu_base->nr_hangs, 1);
	EXPECT_TRUE(cpu_base->hang_detected);
	EXPECT_EQ(p.runs.size(), 3U);
	// The passes took 180 ms: the next event is put 100 ms after the last look at the clock.
	ktime_t last_now = entry + 3 * interrupt_cost;
	EXPECT_EQ(programmed, last_now + 100000000);
	EXPECT_EQ(cpu_base->max_hang_time, (unsigned int)(3 * interrupt_cost));

	// While the hang stands, starting a timer leaves the device alone; a good interrupt clears it.
	int calls = program_calls;
	Probe q;
	setup(q);
	hrtimer_start(&q.timer, 1, HRTIMER_MODE_REL);
	EXPECT_EQ(program_calls, calls);
	program_fails = false;
	interrupt_cost = 0;
	hrtimer_interrupt(&fake_dev);
	EXPECT_FALSE(cpu_base->hang_detected);
	hrtimer_cancel(&p.timer);
	hrtimer_cancel(&q.timer);
}

} // namespace
