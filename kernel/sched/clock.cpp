// The scheduler clock: the raw per-CPU clock made usable for run-queue clocks and time stamps.
//
// Stable raw clock: raw + raw_clock_offset, nothing shared is written. Unstable: a filtered clock
// per CPU that follows the monotonic time between anchors (taken at every tick) by the raw clock's
// advance, never decreases, and never runs more than one tick past its anchor.
#include <zorvo/sched/clock.h>
#include <zorvo/init.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/cpumask.h>
#include <zorvo/smp.h>
#include <zorvo/printk.h>
#include <zorvo/bug.h>
#include <zorvo/timekeeping.h>
#include <asm/irqflags.h>

static DEFINE_PER_CPU_ALIGNED(struct sched_clock_data, sched_clock_data);

static u64 raw_clock_offset;
static u64 gtod_clock_offset;
static int clock_stable_early = 1;
// Positive while the raw clock is trusted; switched on once at the late initialisation.
static int clock_stable_switch;
// 0 before sched_clock_init, 1 after it, 2 after sched_clock_init_late.
static int clock_running_count;

static inline bool clock_running(void)
{
	return __atomic_load_n(&clock_running_count, __ATOMIC_RELAXED) > 0;
}

// Wrap-safe: a is later than b.
static inline bool clock_after(u64 a, u64 b)
{
	return (s64)(a - b) > 0;
}
static inline u64 clock_later(u64 a, u64 b)
{
	return clock_after(a, b) ? a : b;
}
static inline u64 clock_earlier(u64 a, u64 b)
{
	return clock_after(a, b) ? b : a;
}

extern "C" u64 sched_clock_clamp(u64 old, u64 gtod, s64 raw_delta)
{
	if (raw_delta < 0)
		raw_delta = 0;
	u64 candidate = gtod + (u64)raw_delta;
	u64 min_clock = clock_later(gtod, old);
	u64 max_clock = clock_later(old, gtod + SCHED_CLOCK_TICK_NSEC);
	return clock_earlier(clock_later(candidate, min_clock), max_clock);
}

extern "C" bool sched_clock_stable(void)
{
	return __atomic_load_n(&clock_stable_switch, __ATOMIC_RELAXED) > 0;
}

static u64 sched_clock_local(struct sched_clock_data *scd)
{
	for (;;) {
		u64 now = sched_clock();
		u64 old = __atomic_load_n(&scd->clock, __ATOMIC_RELAXED);
		u64 gtod = READ_ONCE(scd->tick_gtod) + gtod_clock_offset;
		u64 val = sched_clock_clamp(old, gtod, (s64)(now - READ_ONCE(scd->tick_raw)));
		if (__atomic_compare_exchange_n(&scd->clock, &old, val, false, __ATOMIC_RELAXED,
		                                __ATOMIC_RELAXED))
			return val;
	}
}

// Reading another CPU's clock moves both clocks to the later of the two, so stamps taken on
// different CPUs stay in order.
static u64 sched_clock_remote(struct sched_clock_data *scd)
{
	struct sched_clock_data *my_scd = this_cpu_ptr(&sched_clock_data);
	sched_clock_local(my_scd);
	for (;;) {
		u64 this_clock = __atomic_load_n(&my_scd->clock, __ATOMIC_RELAXED);
		u64 remote_clock = __atomic_load_n(&scd->clock, __ATOMIC_RELAXED);
		u64 val;
		bool done;
		if (!clock_after(this_clock, remote_clock)) {
			val = remote_clock;
			done = __atomic_compare_exchange_n(&my_scd->clock, &this_clock, val, false,
			                                   __ATOMIC_RELAXED, __ATOMIC_RELAXED);
		} else {
			val = this_clock;
			done = __atomic_compare_exchange_n(&scd->clock, &remote_clock, val, false,
			                                   __ATOMIC_RELAXED, __ATOMIC_RELAXED);
		}
		if (done)
			return val;
	}
}

// The filtered per-CPU clock, kept out of line: its saved registers would otherwise be pushed
// on the stable path too, which every runqueue clock update takes.
static noinline u64 sched_clock_cpu_filtered(int cpu)
{
	if (!clock_running())
		return sched_clock();

	unsigned long flags;
	local_irq_save(flags);
	struct sched_clock_data *scd = &per_cpu(sched_clock_data, cpu);
	u64 clock = (unsigned int)cpu == smp_processor_id() ? sched_clock_local(scd) : sched_clock_remote(scd);
	local_irq_restore(flags);
	return clock;
}

extern "C" u64 sched_clock_cpu(int cpu)
{
	if (likely(sched_clock_stable()))
		return sched_clock() + raw_clock_offset;
	return sched_clock_cpu_filtered(cpu);
}

extern "C" u64 local_clock(void)
{
	if (sched_clock_stable())
		return sched_clock() + raw_clock_offset;
	if (!clock_running())
		return sched_clock();
	unsigned long flags;
	local_irq_save(flags);
	u64 clock = sched_clock_local(this_cpu_ptr(&sched_clock_data));
	local_irq_restore(flags);
	return clock;
}

extern "C" u64 running_clock(void)
{
	return local_clock();
}

// Anchors this CPU: the monotonic time first, then the raw clock.
static void sched_clock_anchor(struct sched_clock_data *scd)
{
	WRITE_ONCE(scd->tick_gtod, (u64)ktime_get());
	WRITE_ONCE(scd->tick_raw, sched_clock());
}

// Makes a later switch to unstable continue from the current stable value.
static void __sched_clock_gtod_offset(void)
{
	struct sched_clock_data *scd = this_cpu_ptr(&sched_clock_data);
	sched_clock_anchor(scd);
	gtod_clock_offset = (scd->tick_raw + raw_clock_offset) - scd->tick_gtod;
}

extern "C" void sched_clock_tick(void)
{
	if (sched_clock_stable() || !clock_running())
		return;
	struct sched_clock_data *scd = this_cpu_ptr(&sched_clock_data);
	sched_clock_anchor(scd);
	sched_clock_local(scd);
}

extern "C" void sched_clock_tick_stable(void)
{
	if (!sched_clock_stable())
		return;
	unsigned long flags;
	local_irq_save(flags);
	__sched_clock_gtod_offset();
	local_irq_restore(flags);
}

extern "C" void sched_clock_idle_sleep_event(void)
{
	sched_clock_cpu((int)smp_processor_id());
}

extern "C" void sched_clock_idle_wakeup_event(void)
{
	if (sched_clock_stable() || tk_suspended)
		return;
	unsigned long flags;
	local_irq_save(flags);
	sched_clock_tick();
	local_irq_restore(flags);
}

// The one-way switch from the raw clock to the filtered per-CPU clocks.
static void __sched_clock_work(void)
{
	unsigned long flags;
	local_irq_save(flags);
	struct sched_clock_data *scd = this_cpu_ptr(&sched_clock_data);
	sched_clock_anchor(scd);
	scd->clock = scd->tick_gtod + gtod_clock_offset;
	struct sched_clock_data copy = *scd;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		per_cpu(sched_clock_data, cpu) = copy;
	local_irq_restore(flags);

	printk(KERN_WARNING "TSC found unstable after boot, most likely due to broken BIOS. Use 'tsc=unstable'.\n");
	printk(KERN_INFO "sched_clock: Marking unstable (%lld, %lld)<-(%lld, %lld)\n", (long long)copy.tick_gtod,
	       (long long)gtod_clock_offset, (long long)copy.tick_raw, (long long)raw_clock_offset);
	int one = 1;
	if (!__atomic_compare_exchange_n(&clock_stable_switch, &one, 0, false, __ATOMIC_SEQ_CST,
	                                 __ATOMIC_SEQ_CST))
		WARN_ON(1);
}

extern "C" void clear_sched_clock_stable(void)
{
	__atomic_store_n(&clock_stable_early, 0, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (__atomic_load_n(&clock_running_count, __ATOMIC_RELAXED) == 2 && sched_clock_stable()) {
		// Not built yet: work queues; the switch runs at once in the caller's context instead
		// of in a work item on the system workqueue.
		__sched_clock_work();
	}
}

// The counting switch refuses a count that is negative or would overflow.
static void clock_running_inc(void)
{
	int v = __atomic_load_n(&clock_running_count, __ATOMIC_RELAXED);
	if (v < 0 || v == S32_MAX)
		return;
	__atomic_fetch_add(&clock_running_count, 1, __ATOMIC_SEQ_CST);
}

extern "C" void __init sched_clock_init(void)
{
	unsigned long flags;
	local_irq_save(flags);
	__sched_clock_gtod_offset();
	local_irq_restore(flags);
	clock_running_inc();
}

extern "C" int sched_clock_init_late(void)
{
	clock_running_inc();
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (__atomic_load_n(&clock_stable_early, __ATOMIC_RELAXED)) {
		unsigned long flags;
		local_irq_save(flags);
		struct sched_clock_data *scd = this_cpu_ptr(&sched_clock_data);
		raw_clock_offset = (scd->tick_gtod + gtod_clock_offset) - scd->tick_raw;
		local_irq_restore(flags);
		printk(KERN_INFO "sched_clock: Marking stable (%lld, %lld)->(%lld, %lld)\n",
		       (long long)scd->tick_gtod, (long long)gtod_clock_offset, (long long)scd->tick_raw,
		       (long long)raw_clock_offset);
		__atomic_store_n(&clock_stable_switch, 1, __ATOMIC_SEQ_CST);
	}
	return 0;
}
late_initcall(sched_clock_init_late);
