// The tick and the clocks on the running machine, measured against the time-stamp counter: jiffies
// advance at HZ, monotonic time follows the counter's time and never steps back, and a CPU-bound
// thread that never yields gives the CPU away at its preemption points once the tick has ended its slice.
#include <zorvo/clocksource.h>
#include <zorvo/err.h>
#include <zorvo/jiffies.h>
#include <zorvo/ktest.h>
#include <zorvo/kthread.h>
#include <zorvo/sched.h>
#include <zorvo/smp.h>
#include <zorvo/tick.h>
#include <zorvo/clockchips.h>
#include <zorvo/timekeeping.h>
#include <zorvo/timer.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>

/* Counter cycles in `ms` milliseconds; 0 when the counter's frequency is unknown. */
static u64 tsc_cycles_ms(u64 ms) { return (u64)tsc_khz * ms; }

static bool tick_running(void)
{
	struct tick_device *td = tick_get_device((int)smp_processor_id());

	return td->evtdev && td->evtdev->event_handler == tick_handle_periodic && !irqs_disabled();
}

KTEST(tick, jiffies_advance_at_hz)
{
	KASSERT(tsc_khz != 0);
	KASSERT(tick_running());

	// Two seconds of counter time: 200 jiffies, within 2%. The CPU idles through most of it, as
	// a machine does between ticks, and spins only for the last stretch up to the deadline.
	u64 span = tsc_cycles_ms(2000);
	unsigned long j0 = jiffies;
	u64 t0 = rdtsc_ordered();
	msleep(1900);
	while (rdtsc_ordered() - t0 < span)
		cpu_relax();
	unsigned long ticks = jiffies - j0;
	u64 ms = (rdtsc_ordered() - t0) / tsc_khz;
	// A sleep that overran the deadline is measured over what it took.
	unsigned long want = (unsigned long)(ms / 10);
	KEXPECT(ticks * 100 >= want * 98 && ticks * 100 <= want * 102);
	if (ticks * 100 < want * 98 || ticks * 100 > want * 102) {
		struct clock_event_device *dev = tick_get_device((int)smp_processor_id())->evtdev;
		pr_info("ktest: tick: %lu jiffies in %llu ms of counter time on %s (state %d)\n", ticks,
			(unsigned long long)ms, dev->name, (int)dev->state_use_accessors);
	}
}

KTEST(tick, monotonic_time_follows_the_counter)
{
	KASSERT(tsc_khz != 0);
	KASSERT(tick_running());

	// Over half a second, across 50 ticks of accumulation, monotonic time tracks counter time
	// within 2% and neither reader ever steps back.
	u64 span = tsc_cycles_ms(500);
	ktime_t k0 = ktime_get(), prev = k0;
	u64 fprev = ktime_get_mono_fast_ns();
	u64 t0 = rdtsc_ordered();
	unsigned long backwards = 0;
	while (rdtsc_ordered() - t0 < span) {
		ktime_t now = ktime_get();
		u64 fnow = ktime_get_mono_fast_ns();
		if (now < prev || fnow < fprev)
			backwards++;
		prev = now;
		fprev = fnow;
	}
	s64 elapsed = ktime_get() - k0;
	KEXPECT_EQ(backwards, 0UL);
	KEXPECT(elapsed >= 490000000 && elapsed <= 510000000);
	// Real and boot time move with it: read after monotonic time, each is at or just past it
	// plus its offset (an emulated counter read may take a while on a loaded host, never 20 ms).
	ktime_t m = ktime_get();
	ktime_t r = ktime_get_real() - ktime_mono_to_real(0);
	ktime_t b = ktime_get_boottime();
	KEXPECT(r >= m && r - m < 20000000);
	KEXPECT(b >= m && b - m < 20000000);
}

KTEST(tick, clock_source_has_sub_tick_resolution)
{
	KASSERT(tsc_khz != 0);
	// After boot a counter better than jiffies is the clock source: time moves between ticks.
	// Each clock read is bracketed by counter reads, so a stall of the emulated CPU between the
	// two cannot be mistaken for a fault of the clock.
	u64 a0 = rdtsc_ordered();
	ktime_t r0 = ktime_get_raw();
	u64 b0 = rdtsc_ordered();
	while (rdtsc_ordered() - b0 < tsc_cycles_ms(2))
		cpu_relax();
	u64 a1 = rdtsc_ordered();
	ktime_t r1 = ktime_get_raw();
	u64 b1 = rdtsc_ordered();
	// Raw time has sub-tick resolution on a real counter: about 2 ms pass, not 0 or 10.
	s64 d = r1 - r0;
	s64 least = (s64)((a1 - b0) * 1000000 / tsc_khz), most = (s64)((b1 - a0) * 1000000 / tsc_khz);
	KEXPECT(d * 100 >= least * 98 && d * 100 <= most * 102);
	if (d * 100 < least * 98 || d * 100 > most * 102)
		pr_info("ktest: tick: raw clock moved %lld ns in %lld..%lld ns of counter time\n", (long long)d,
			(long long)least, (long long)most);
}

struct spin_state {
	volatile unsigned long progress; /* bumped by the spinner on every pass */
	volatile bool stop;
};

/* CPU-bound: never sleeps or yields; it only passes a preemption point on every round. */
static int tick_spinner(void *arg)
{
	auto *st = static_cast<spin_state *>(arg);

	while (!st->stop) {
		st->progress = st->progress + 1;
		cond_resched();
	}
	while (!kthread_should_stop()) {
		set_current_state(TS_INTERRUPTIBLE);
		if (!kthread_should_stop())
			schedule();
		__set_current_state(TS_RUNNING);
	}
	return 0;
}

KTEST(tick, cpu_bound_thread_is_preempted)
{
	KASSERT(tsc_khz != 0);
	KASSERT(tick_running());
	static spin_state st;
	st.progress = 0;
	st.stop = false;

	struct task_struct *t = kthread_create(tick_spinner, &st, "ktest-spinner");
	KASSERT(!IS_ERR(t));
	kthread_bind(t, smp_processor_id());
	wake_up_process(t);

	// This thread is CPU-bound too and never yields: kernel code is not preempted, so a
	// preemption point switches only when the tick has ended the running thread's slice. The
	// spinner runs only then, and this thread sees it only when the tick ends the spinner's.
	unsigned long switches = 0, last = st.progress;
	unsigned long nivcsw = current->nivcsw;
	u64 t0 = rdtsc_ordered();
	while (rdtsc_ordered() - t0 < tsc_cycles_ms(1000)) {
		unsigned long p = st.progress;
		if (p != last) {
			switches++;
			last = p;
		}
		cond_resched();
	}
	st.stop = true;
	kthread_stop(t);
	KEXPECT(st.progress > 0);
	// A slice is a few ticks: a second of contention gives many turns each way.
	KEXPECT(switches >= 10);
	// Every turn given away was involuntary: the tick asked for it.
	KEXPECT(current->nivcsw - nivcsw >= switches);
	if (switches < 10)
		pr_info("ktest: tick: %lu turns of the spinner in 1 s\n", switches);
}
