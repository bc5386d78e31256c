// Timers, high-resolution timers, timed sleeps, softirqs and tasklets on the running machine.
// Times are measured against the time-stamp counter, never against the clocks under test.
#include <zorvo/bottom_half.h>
#include <zorvo/hrtimer.h>
#include <zorvo/interrupt.h>
#include <zorvo/jiffies.h>
#include <zorvo/kernel.h>
#include <zorvo/ktest.h>
#include <zorvo/sched.h>
#include <zorvo/timekeeping.h>
#include <zorvo/timer.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>

static u64 tsc_ms(void) { return rdtsc_ordered() / tsc_khz; }

/* Busy-waits (interrupts on) until cond or `ms` of counter time passed; returns cond. */
#define wait_until(cond, ms)                                                                          \
	({                                                                                            \
		u64 __end = tsc_ms() + (ms);                                                          \
		while (!(cond) && tsc_ms() < __end)                                                   \
			cond_resched(); /* kernel code is not preempted: let woken threads run */     \
		(bool)(cond);                                                                         \
	})

/* Granularity of the wheel level a timer delta jiffies away lands on. */
static unsigned long wheel_granularity(unsigned long delta)
{
	static const unsigned long level_start[] = {0, 63, 504, 4032, 32256, 258048, 2064384, 16515072};
	unsigned int lvl = 0;
	while (lvl < 7 && delta >= level_start[lvl + 1])
		lvl++;
	return 1UL << (3 * lvl);
}

struct wheel_probe {
	struct timer_list timer;
	unsigned long armed_at, expires, fired_at;
	int fired, order;
};

static int wheel_seq;

static void wheel_probe_fn(struct timer_list *t)
{
	struct wheel_probe *p = from_timer(p, t, timer);
	p->fired++;
	p->fired_at = jiffies;
	p->order = wheel_seq++;
}

/*
 * Checks each probe fired once, after its expiry and within its level's granularity (plus
 * `slack` jiffies of softirq latency), and that any probe whose latest time lies before another's
 * earliest fired first.
 */
static void check_probes(struct ktest_case *ktest_tc, struct wheel_probe *probes, int n, unsigned long slack)
{
	for (int i = 0; i < n; i++) {
		struct wheel_probe *p = &probes[i];
		unsigned long gran = wheel_granularity(p->expires - p->armed_at);
		KEXPECT_EQ(p->fired, 1);
		KEXPECT(time_after(p->fired_at, p->expires));
		KEXPECT(time_before_eq(p->fired_at, p->expires + gran + slack));
		for (int k = 0; k < n; k++) {
			if (time_before(p->expires + gran, probes[k].expires + 1))
				KEXPECT(p->order < probes[k].order);
		}
	}
}

static void arm_probes(struct wheel_probe *probes, const unsigned long *deltas, int n)
{
	unsigned long flags = arch_local_irq_save();
	for (int i = 0; i < n; i++) {
		timer_setup(&probes[i].timer, wheel_probe_fn, 0);
		probes[i].armed_at = jiffies;
		probes[i].expires = jiffies + deltas[i];
		probes[i].fired = 0;
		mod_timer(&probes[i].timer, probes[i].expires);
	}
	arch_local_irq_restore(flags);
}

KTEST(timers, wheel_timers_fire_in_order_and_never_early)
{
	static const unsigned long deltas[] = {40, 1, 62, 2, 63, 5, 64, 100, 3, 150, 10, 30};
	constexpr int n = sizeof(deltas) / sizeof(deltas[0]);
	static struct wheel_probe probes[n];
	KASSERT(tsc_khz != 0);

	wheel_seq = 0;
	arm_probes(probes, deltas, n);
	bool all = wait_until(probes[9].fired && probes[7].fired, 3000);
	for (int i = 0; i < n; i++)
		timer_delete_sync(&probes[i].timer);
	KASSERT(all);
	check_probes(ktest_tc, probes, n, 2);
}

/*
 * Timers hours away, reached by moving jiffies forward as a long idle stretch would: just before
 * each expiry nothing has fired; just after its level's granularity it has, in order.
 */
KTEST(timers, wheel_timers_hours_away_fire_after_the_clock_moves_on)
{
	static const unsigned long deltas[] = {3600UL * HZ, 360UL * HZ, 10 * 3600UL * HZ, 20 * 60UL * HZ,
					       200UL * 24 * 3600 * HZ};
	constexpr int n = sizeof(deltas) / sizeof(deltas[0]);
	static struct wheel_probe probes[n];
	static const int by_expiry[] = {1, 3, 0, 2, 4};
	KASSERT(tsc_khz != 0);

	wheel_seq = 0;
	arm_probes(probes, deltas, n);
	// The wheel keeps the 200-day timer at its limit of 130023424 jiffies.
	probes[4].expires = probes[4].armed_at + 130023424;

	for (int i : by_expiry) {
		struct wheel_probe *p = &probes[i];
		unsigned long gran = wheel_granularity(p->expires - p->armed_at);
		unsigned long flags = arch_local_irq_save();
		jiffies_64 = jiffies_64 + (p->expires - 1 - jiffies);
		arch_local_irq_restore(flags);
		unsigned long j = jiffies;
		wait_until(time_after(jiffies, j + 3), 200);
		KEXPECT_EQ(p->fired, 0);

		flags = arch_local_irq_save();
		jiffies_64 = jiffies_64 + (p->expires + gran - jiffies);
		arch_local_irq_restore(flags);
		KEXPECT(wait_until(p->fired, 200));
	}
	for (int i = 0; i < n; i++)
		timer_delete_sync(&probes[i].timer);
	check_probes(ktest_tc, probes, n, 3);
}

struct order_probe {
	struct hrtimer timer;
	ktime_t expiry;
	ktime_t fired_at;
	int order;
	bool in_hardirq;
};

static int hr_seq;

static enum hrtimer_restart order_probe_fn(struct hrtimer *t)
{
	struct order_probe *p = container_of(t, struct order_probe, timer);
	p->fired_at = ktime_get();
	p->order = hr_seq++;
	p->in_hardirq = in_hardirq();
	return HRTIMER_NORESTART;
}

KTEST(timers, hrtimers_fire_in_expiry_order_and_never_early)
{
	static const int ms[] = {50, 12, 31, 20, 45, 5, 60, 33};
	constexpr int n = sizeof(ms) / sizeof(ms[0]);
	static struct order_probe probes[n];
	KASSERT(tsc_khz != 0);

	hr_seq = 0;
	for (int i = 0; i < n; i++) {
		hrtimer_setup(&probes[i].timer, order_probe_fn, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
		probes[i].order = -1;
	}
	for (int i = 0; i < n; i++) {
		hrtimer_start(&probes[i].timer, ms_to_ktime((u64)ms[i]), HRTIMER_MODE_REL_HARD);
		probes[i].expiry = hrtimer_get_expires(&probes[i].timer);
	}
	KASSERT(wait_until(hr_seq == n, 500));
	for (int i = 0; i < n; i++) {
		KEXPECT(probes[i].fired_at >= probes[i].expiry);
		KEXPECT(probes[i].in_hardirq);
		KEXPECT(!hrtimer_active(&probes[i].timer));
		for (int k = 0; k < n; k++) {
			if (ms[i] < ms[k])
				KEXPECT(probes[i].order < probes[k].order);
		}
	}
}

struct restart_probe {
	struct hrtimer timer;
	int runs;
	int limit;
	bool start_itself; /* restart through hrtimer_start instead of the return value */
};

static enum hrtimer_restart restart_probe_fn(struct hrtimer *t)
{
	struct restart_probe *p = container_of(t, struct restart_probe, timer);
	if (++p->runs >= p->limit)
		return HRTIMER_NORESTART;
	if (p->start_itself) {
		// Started from its own callback and asked to restart too: queued once, not twice.
		hrtimer_start(t, ms_to_ktime(10), HRTIMER_MODE_REL_HARD);
		return HRTIMER_RESTART;
	}
	hrtimer_forward_now(t, ms_to_ktime(10));
	return HRTIMER_RESTART;
}

KTEST(timers, hrtimers_restart_from_their_callback_and_cancel)
{
	static struct restart_probe fwd, self, cancelled;
	KASSERT(tsc_khz != 0);

	hrtimer_setup(&fwd.timer, restart_probe_fn, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	fwd.runs = 0;
	fwd.limit = 4;
	hrtimer_setup(&self.timer, restart_probe_fn, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	self.runs = 0;
	self.limit = 3;
	self.start_itself = true;
	hrtimer_setup(&cancelled.timer, restart_probe_fn, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	cancelled.runs = 0;
	cancelled.limit = 1;

	hrtimer_start(&fwd.timer, ms_to_ktime(5), HRTIMER_MODE_REL_HARD);
	hrtimer_start(&self.timer, ms_to_ktime(5), HRTIMER_MODE_REL_HARD);
	hrtimer_start(&cancelled.timer, ms_to_ktime(40), HRTIMER_MODE_REL_HARD);
	KEXPECT(hrtimer_active(&cancelled.timer));
	KEXPECT_EQ(hrtimer_try_to_cancel(&cancelled.timer), 1);
	KEXPECT_EQ(hrtimer_try_to_cancel(&cancelled.timer), 0);
	KEXPECT(!hrtimer_active(&cancelled.timer));

	KEXPECT(wait_until(fwd.runs == 4 && self.runs == 3, 500));
	// Nothing more runs afterwards: each restart queued the timer exactly once.
	u64 settle = tsc_ms() + 80;
	while (tsc_ms() < settle)
		cpu_relax();
	KEXPECT_EQ(fwd.runs, 4);
	KEXPECT_EQ(self.runs, 3);
	KEXPECT_EQ(cancelled.runs, 0);
	KEXPECT(!hrtimer_active(&fwd.timer));
	KEXPECT(!hrtimer_active(&self.timer));
	KEXPECT_EQ(hrtimer_cancel(&fwd.timer), 0);
}

/* A wheel callback held running until a hard interrupt has looked at its timer. */
static struct {
	struct timer_list timer;
	struct hrtimer probe;
	volatile bool probed, done;
	int try_result;
	bool probe_saw_running;
} sync_case;

static enum hrtimer_restart sync_probe_fn(struct hrtimer *)
{
	sync_case.try_result = try_to_del_timer_sync(&sync_case.timer);
	sync_case.probe_saw_running = !sync_case.done;
	sync_case.probed = true;
	return HRTIMER_NORESTART;
}

static void sync_timer_fn(struct timer_list *)
{
	// Interrupts are on in softirq context: the probe, armed only now, cuts into this loop.
	hrtimer_start(&sync_case.probe, ms_to_ktime(20), HRTIMER_MODE_REL_HARD);
	u64 end = tsc_ms() + 300;
	while (!sync_case.probed && tsc_ms() < end)
		cpu_relax();
	sync_case.done = true;
}

KTEST(timers, del_timer_sync_waits_for_a_running_callback)
{
	KASSERT(tsc_khz != 0);
	sync_case.probed = false;
	sync_case.done = false;
	sync_case.try_result = 99;
	timer_setup(&sync_case.timer, sync_timer_fn, 0);
	hrtimer_setup(&sync_case.probe, sync_probe_fn, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);

	mod_timer(&sync_case.timer, jiffies + 1);
	KASSERT(wait_until(sync_case.probed, 500));
	// While the callback ran, the non-waiting form said so and left it alone.
	KEXPECT_EQ(sync_case.try_result, -1);
	KEXPECT(sync_case.probe_saw_running);
	// The waiting form returns only once the callback is over.
	KEXPECT_EQ(timer_delete_sync(&sync_case.timer), 0);
	KEXPECT(sync_case.done);
	KEXPECT(!timer_pending(&sync_case.timer));
	hrtimer_cancel(&sync_case.probe);
}

KTEST(timers, msleep_100_sleeps_100_to_130_ms)
{
	KASSERT(tsc_khz != 0);
	for (int round = 0; round < 3; round++) {
		u64 t0 = rdtsc_ordered();
		msleep(100);
		u64 ms = (rdtsc_ordered() - t0) / tsc_khz;
		KEXPECT(ms >= 100 && ms <= 130);
		if (ms < 100 || ms > 130)
			pr_info("ktest: timers: msleep(100) took %llu ms\n", (unsigned long long)ms);
	}
}

KTEST(timers, short_sleeps_and_their_limits)
{
	KASSERT(tsc_khz != 0);
	u64 t0 = rdtsc_ordered();
	msleep(0);
	KEXPECT_EQ(msleep_interruptible(0), 0UL);
	ktime_t zero = 0;
	__set_current_state(TS_UNINTERRUPTIBLE);
	KEXPECT_EQ(schedule_hrtimeout(&zero, HRTIMER_MODE_ABS), 0);
	KEXPECT(task_is_running(current));
	KEXPECT((rdtsc_ordered() - t0) / tsc_khz < 5);

	// A time-out in jiffies sleeps at least that long and reports none left.
	t0 = rdtsc_ordered();
	KEXPECT_EQ(schedule_timeout_uninterruptible(3), 0L);
	KEXPECT((rdtsc_ordered() - t0) / tsc_khz >= 20);

	// usleep_range on a high-resolution timer: at least the minimum.
	t0 = rdtsc_ordered();
	usleep_range_state(2000, 3000, TS_UNINTERRUPTIBLE);
	u64 us = (rdtsc_ordered() - t0) * 1000 / tsc_khz;
	KEXPECT(us >= 2000);

	// A negative time-out is refused at once.
	KEXPECT_EQ(schedule_timeout(-1), 0L);
}

/* ---- softirqs and tasklets ---- */

static struct {
	struct hrtimer raiser;
	struct tasklet_struct normal, high, disabled;
	int normal_runs, high_runs, disabled_runs, softirq_runs;
	bool raised_in_hardirq, ran_in_softirq, ran_outside_hardirq;
} sirq;

/* A vector nothing in this build registers, borrowed for the test. */
#define TEST_SOFTIRQ NET_RX_SOFTIRQ

static void test_softirq_action(void)
{
	sirq.softirq_runs++;
	sirq.ran_in_softirq = in_serving_softirq();
	sirq.ran_outside_hardirq = !in_hardirq();
}

static void normal_tasklet_fn(struct tasklet_struct *) { sirq.normal_runs++; }
static void high_tasklet_fn(unsigned long data) { sirq.high_runs += (int)data; }
static void disabled_tasklet_fn(struct tasklet_struct *) { sirq.disabled_runs++; }

static enum hrtimer_restart raiser_fn(struct hrtimer *)
{
	sirq.raised_in_hardirq = in_hardirq();
	// Twice each: a tasklet queued twice before it runs runs once, and so does a softirq.
	tasklet_schedule(&sirq.normal);
	tasklet_schedule(&sirq.normal);
	tasklet_hi_schedule(&sirq.high);
	tasklet_hi_schedule(&sirq.high);
	tasklet_schedule(&sirq.disabled);
	raise_softirq(TEST_SOFTIRQ);
	raise_softirq(TEST_SOFTIRQ);
	return HRTIMER_NORESTART;
}

KTEST(softirq, tasklets_and_softirqs_raised_in_hard_interrupt_run_once)
{
	KASSERT(tsc_khz != 0);
	__builtin_memset(&sirq, 0, sizeof(sirq));
	open_softirq(TEST_SOFTIRQ, test_softirq_action);
	tasklet_setup(&sirq.normal, normal_tasklet_fn);
	tasklet_init(&sirq.high, high_tasklet_fn, 1);
	tasklet_setup(&sirq.disabled, disabled_tasklet_fn);
	tasklet_disable(&sirq.disabled);
	hrtimer_setup(&sirq.raiser, raiser_fn, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);

	hrtimer_start(&sirq.raiser, ms_to_ktime(15), HRTIMER_MODE_REL_HARD);
	KASSERT(wait_until(sirq.normal_runs && sirq.high_runs && sirq.softirq_runs, 500));
	u64 settle = tsc_ms() + 50;
	while (tsc_ms() < settle)
		cpu_relax();

	KEXPECT(sirq.raised_in_hardirq);
	KEXPECT_EQ(sirq.normal_runs, 1);
	KEXPECT_EQ(sirq.high_runs, 1);
	KEXPECT_EQ(sirq.softirq_runs, 1);
	KEXPECT(sirq.ran_in_softirq);
	KEXPECT(sirq.ran_outside_hardirq);
	// A disabled tasklet stays queued until enabled, then runs once.
	KEXPECT_EQ(sirq.disabled_runs, 0);
	tasklet_enable(&sirq.disabled);
	KEXPECT(wait_until(sirq.disabled_runs == 1, 200));

	// After tasklet_kill a tasklet is neither queued nor running.
	tasklet_schedule(&sirq.normal);
	tasklet_kill(&sirq.normal);
	KEXPECT(!test_bit(TASKLET_STATE_SCHED, &sirq.normal.state));
	KEXPECT(!test_bit(TASKLET_STATE_RUN, &sirq.normal.state));
	tasklet_kill(&sirq.high);
	tasklet_kill(&sirq.disabled);
	hrtimer_cancel(&sirq.raiser);
	open_softirq(TEST_SOFTIRQ, nullptr);
}

static struct {
	int runs, runs_before_handover;
	bool in_ksoftirqd;
} storm;

static void storm_action(void)
{
	storm.runs++;
	if (current == this_cpu_ksoftirqd())
		storm.in_ksoftirqd = true;
	if (storm.runs < 40)
		raise_softirq(TEST_SOFTIRQ);
}

KTEST(softirq, a_softirq_raising_itself_is_handed_to_ksoftirqd)
{
	KASSERT(tsc_khz != 0);
	KASSERT(this_cpu_ksoftirqd() != nullptr);
	__builtin_memset(&storm, 0, sizeof(storm));
	open_softirq(TEST_SOFTIRQ, storm_action);

	// Raised with bottom halves off, run by the enable: at most 10 passes there.
	local_bh_disable();
	raise_softirq(TEST_SOFTIRQ);
	local_bh_enable();
	storm.runs_before_handover = storm.runs;
	KEXPECT(storm.runs_before_handover >= 1 && storm.runs_before_handover <= 10);

	// The thread carries on until the handler stops raising it.
	KEXPECT(wait_until(storm.runs == 40, 1000));
	KEXPECT(storm.in_ksoftirqd);
	open_softirq(TEST_SOFTIRQ, nullptr);
}
