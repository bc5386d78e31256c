// Clock sources: the registry ordered by rating, the choice of the one the timekeeping core reads,
// the conversion arithmetic, suspend timing and the watchdog that demotes a drifting counter.
#include <zorvo/clocksource.h>
#include <zorvo/timekeeping.h>
#include <zorvo/tick.h>
#include <zorvo/init.h>
#include <zorvo/printk.h>
#include <zorvo/bug.h>
#include <zorvo/mutex.h>
#include <zorvo/guard.h>
#include <zorvo/lockdep.h>
#include <zorvo/string.h>
#include <zorvo/cpumask.h>
#include <zorvo/smp.h>
#include <zorvo/atomic.h>
#include <zorvo/math.h>
#include <zorvo/bitops.h>
#include <zorvo/jiffies.h>
#include <zorvo/timer.h>
#include <zorvo/kthread.h>
#include <zorvo/sched.h>
#include <zorvo/start_kernel.h>
#include <asm/irqflags.h>

#define CS_NAME_LEN 32

// The pair (mult, shift) converting `from` Hz to `to` Hz: the largest shift that keeps
// (maxsec * from) cycles times mult within 64 bits, since more shift means a finer conversion.
extern "C" void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp = ((u64)maxsec * from) >> 32;
	u32 sftacc = 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}
	u32 sft;
	for (sft = 32; sft > 0; sft--) {
		tmp = (u64)to << sft;
		tmp += from / 2;
		tmp /= from;
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = (u32)tmp;
	*shift = sft;
}

extern "C" u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc)
{
	// The largest delta whose product with the most NTP may steer mult to still fits 64 bits,
	// converted with the least it may steer it to, halved for a safety margin.
	u64 max_cycles = ~0ULL / ((u64)mult + maxadj);
	if (max_cycles > mask)
		max_cycles = mask;
	u64 max_nsecs = clocksource_cyc2ns(max_cycles, mult - maxadj, shift);
	if (max_cyc)
		*max_cyc = max_cycles;
	return max_nsecs >> 1;
}

static bool mult_adj_overflows(u32 mult, u32 maxadj)
{
	return (u64)mult + maxadj > 0xffffffffULL || mult < maxadj;
}

extern "C" void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	if (freq) {
		u64 sec = cs->mask / freq / scale;
		if (!sec)
			sec = 1;
		else if (sec > 600 && cs->mask > 0xffffffffULL)
			sec = 600;
		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, (u32)(NSEC_PER_SEC / scale), (u32)(sec * scale));
	}

	if (scale && freq && !cs->uncertainty_margin) {
		cs->uncertainty_margin = (u32)(NSEC_PER_SEC / ((u64)scale * freq));
		if (cs->uncertainty_margin < WATCHDOG_MIN_MARGIN)
			cs->uncertainty_margin = WATCHDOG_MIN_MARGIN;
	} else if (!cs->uncertainty_margin) {
		cs->uncertainty_margin = WATCHDOG_DEFAULT_MARGIN;
	}
	WARN_ON_ONCE(cs->uncertainty_margin < WATCHDOG_MIN_MARGIN);

	cs->maxadj = (u32)((u64)cs->mult * 11 / 100);
	while (freq && mult_adj_overflows(cs->mult, cs->maxadj)) {
		cs->mult >>= 1;
		cs->shift--;
		cs->maxadj = (u32)((u64)cs->mult * 11 / 100);
	}
	WARN_ONCE((u64)cs->mult + cs->maxadj > 0xffffffffULL,
		  "timekeeping: Clocksource %s might overflow on 11%% adjustment\n", cs->name);

	cs->max_idle_ns = clocks_calc_max_nsecs(cs->mult, cs->shift, cs->maxadj, cs->mask, &cs->max_cycles);
	cs->max_raw_delta = (cs->mask >> 1) + (cs->mask >> 2) + (cs->mask >> 3);

	pr_info("clocksource: %s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n", cs->name,
		(unsigned long long)cs->mask, (unsigned long long)cs->max_cycles, (long long)cs->max_idle_ns);
}

// ---------------------------------------------------------------------------------------------
// The registry.

static LIST_HEAD(registered_clocksources);
static LIST_HEAD(watched_clocksources);
// The clock source last handed to the timekeeping core; protected by clocksource_registry_mutex.
static struct clocksource *active_clocksource;
// The administrator's choice, empty for none; protected by clocksource_registry_mutex.
static char override_clocksource_name[CS_NAME_LEN];
static struct clocksource *sleep_clocksource;
static u64 sleep_start_cycles;
static int clocksource_boot_done;
static DEFINE_MUTEX(clocksource_registry_mutex);
// Guards both lists, watchdog_clocksource and the timer state.
static raw_spinlock_t clocksource_watchdog_lock = __RAW_SPIN_LOCK_UNLOCKED(clocksource_watchdog_lock);
static struct clocksource *watchdog_clocksource; /* protected by clocksource_watchdog_lock */
static int watchdog_timer_armed;		 /* protected by clocksource_watchdog_lock */
static atomic_t watchdog_resets_pending;
static s64 longest_watchdog_interval;
static struct timer_list clocksource_watchdog_timer;
static int watchdog_timer_ready; /* protected by clocksource_watchdog_lock */

using registry_guard = lock_guard<struct mutex, mutex_lock, mutex_unlock>;

static void clocksource_select_watchdog(bool fallback);
static void clocksource_watchdog(struct timer_list *);
static void clocksource_watchdog_kick_reselect(void);

static void clocksource_enqueue(struct clocksource *cs)
{
	struct list_head *entry = &registered_clocksources;
	struct clocksource *tmp;

	// After the last entry of greater or equal rating: equal ratings keep registration order.
	list_for_each_entry(tmp, &registered_clocksources, list) {
		if (tmp->rating < cs->rating)
			break;
		entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

static void clocksource_enqueue_watchdog(struct clocksource *cs)
{
	raw_spin_irqsave_guard g(&clocksource_watchdog_lock);

	if (cs->flags & CS_FLAG_MUST_VERIFY) {
		list_add(&cs->wd_list, &watched_clocksources);
		cs->flags &= ~CS_FLAG_WATCHDOG;
	} else if (cs->flags & CS_FLAG_CONTINUOUS) {
		// A trusted counter is valid for high resolution at once.
		cs->flags |= CS_FLAG_VALID_FOR_HRES;
	}
}

static bool clocksource_is_registered(struct clocksource *cs)
{
	struct clocksource *tmp;

	list_for_each_entry(tmp, &registered_clocksources, list)
		if (tmp == cs)
			return true;
	return false;
}

static void __clocksource_select(bool skipcur)
{
	lockdep_assert_held(&clocksource_registry_mutex);
	if (!clocksource_boot_done || list_empty(&registered_clocksources))
		return;

	bool oneshot = tick_oneshot_mode_active();
	struct clocksource *best = nullptr, *cs;

	list_for_each_entry(cs, &registered_clocksources, list) {
		if (skipcur && cs == active_clocksource)
			continue;
		if (oneshot && !(cs->flags & CS_FLAG_VALID_FOR_HRES))
			continue;
		best = cs;
		break;
	}
	if (!best)
		return;

	if (override_clocksource_name[0]) {
		list_for_each_entry(cs, &registered_clocksources, list) {
			if (skipcur && cs == active_clocksource)
				continue;
			if (strcmp(cs->name, override_clocksource_name) != 0)
				continue;
			if (oneshot && !(cs->flags & CS_FLAG_VALID_FOR_HRES)) {
				if (cs->flags & CS_FLAG_UNSTABLE) {
					pr_warn("clocksource: Override clocksource %s is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n",
						cs->name);
					override_clocksource_name[0] = 0;
				} else {
					pr_info("clocksource: Override clocksource %s is not currently HRT compatible - deferring\n",
						cs->name);
				}
			} else {
				best = cs;
			}
			break;
		}
	}

	if (best != active_clocksource && !timekeeping_notify(best)) {
		pr_info("clocksource: Switched to clocksource %s\n", best->name);
		active_clocksource = best;
	}
}

static void clocksource_select(void) { __clocksource_select(false); }
static void clocksource_select_fallback(void) { __clocksource_select(true); }

static void clocksource_suspend_select(bool fallback)
{
	struct clocksource *cs, *old = nullptr;

	if (fallback) {
		old = sleep_clocksource;
		sleep_clocksource = nullptr;
	}
	list_for_each_entry(cs, &registered_clocksources, list) {
		if (!(cs->flags & CS_FLAG_SUSPEND_NONSTOP))
			continue;
		if (cs->suspend || cs->resume)
			pr_warn("clocksource: Nonstop clocksource %s should not supply suspend/resume interfaces\n",
				cs->name);
		if (cs == old)
			continue;
		if (!sleep_clocksource || cs->rating > sleep_clocksource->rating)
			sleep_clocksource = cs;
	}
}

static void clocksource_suspend_select_new(struct clocksource *cs)
{
	if (!(cs->flags & CS_FLAG_SUSPEND_NONSTOP))
		return;
	if (cs->suspend || cs->resume)
		pr_warn("clocksource: Nonstop clocksource %s should not supply suspend/resume interfaces\n", cs->name);
	if (!sleep_clocksource || cs->rating > sleep_clocksource->rating)
		sleep_clocksource = cs;
}

// Not built yet: the x86 time code's check of a new clock source (clocksource_arch_init); until it
// defines one, a clock source is registered as it comes.
extern "C" __attribute__((weak)) void clocksource_arch_init(struct clocksource *) {}

extern "C" int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	clocksource_arch_init(cs);

	if (WARN_ON_ONCE((unsigned int)cs->id >= CSID_MAX))
		cs->id = CSID_GENERIC;
	if ((unsigned int)cs->vdso_clock_mode >= VDSO_CLOCKMODE_MAX) {
		pr_warn("clocksource: clocksource %s registered with invalid VDSO mode %d. Disabling VDSO support.\n",
			cs->name, (int)cs->vdso_clock_mode);
		cs->vdso_clock_mode = VDSO_CLOCKMODE_NONE;
	}

	__clocksource_update_freq_scale(cs, scale, freq);

	registry_guard g(&clocksource_registry_mutex);
	{
		raw_spin_irqsave_guard wg(&clocksource_watchdog_lock);
		clocksource_enqueue(cs);
	}
	clocksource_enqueue_watchdog(cs);
	clocksource_select();
	clocksource_select_watchdog(false);
	clocksource_suspend_select_new(cs);
	return 0;
}

extern "C" void clocksource_change_rating(struct clocksource *cs, int rating)
{
	registry_guard g(&clocksource_registry_mutex);
	{
		raw_spin_irqsave_guard wg(&clocksource_watchdog_lock);
		list_del(&cs->list);
		cs->rating = rating;
		clocksource_enqueue(cs);
	}
	clocksource_select();
	clocksource_select_watchdog(false);
	clocksource_suspend_select(false);
}

static int clocksource_unbind(struct clocksource *cs)
{
	lockdep_assert_held(&clocksource_registry_mutex);
	if (cs == watchdog_clocksource) {
		clocksource_select_watchdog(true);
		if (cs == watchdog_clocksource)
			return -EBUSY;
	}
	if (cs == active_clocksource) {
		clocksource_select_fallback();
		if (cs == active_clocksource)
			return -EBUSY;
	}
	if (cs == sleep_clocksource)
		clocksource_suspend_select(true);

	raw_spin_irqsave_guard wg(&clocksource_watchdog_lock);
	if (cs != watchdog_clocksource && (cs->flags & CS_FLAG_MUST_VERIFY) && !list_empty(&cs->wd_list)) {
		list_del_init(&cs->wd_list);
		if (list_empty(&watched_clocksources) && watchdog_timer_armed) {
			timer_delete(&clocksource_watchdog_timer);
			watchdog_timer_armed = 0;
		}
	}
	list_del_init(&cs->list);
	return 0;
}

extern "C" int clocksource_unregister(struct clocksource *cs)
{
	registry_guard g(&clocksource_registry_mutex);
	if (!list_empty(&cs->list))
		return clocksource_unbind(cs);
	return 0;
}

// ---------------------------------------------------------------------------------------------
// Marking unstable and the watchdog.

static void __clocksource_unstable(struct clocksource *cs)
{
	cs->flags &= ~(CS_FLAG_VALID_FOR_HRES | CS_FLAG_WATCHDOG);
	cs->flags |= CS_FLAG_UNSTABLE;
	if (!clocksource_is_registered(cs)) {
		cs->rating = 0;
		return;
	}
	if (cs->mark_unstable)
		cs->mark_unstable(cs);
	if (clocksource_boot_done)
		clocksource_watchdog_kick_reselect();
}

extern "C" void clocksource_mark_unstable(struct clocksource *cs)
{
	raw_spin_irqsave_guard g(&clocksource_watchdog_lock);
	if (cs->flags & CS_FLAG_UNSTABLE)
		return;
	if (clocksource_is_registered(cs) && list_empty(&cs->wd_list))
		list_add(&cs->wd_list, &watched_clocksources);
	__clocksource_unstable(cs);
}

extern "C" void clocksource_touch_watchdog(void)
{
	atomic_inc(&watchdog_resets_pending);
}

static void clocksource_reset_watchdog(void)
{
	struct clocksource *cs;

	list_for_each_entry(cs, &watched_clocksources, wd_list)
		cs->flags &= ~CS_FLAG_WATCHDOG;
}

static void clocksource_arm_watchdog(void)
{
	lockdep_assert_held(&clocksource_watchdog_lock);
	if (watchdog_timer_armed || !watchdog_clocksource || list_empty(&watched_clocksources))
		return;
	if (!watchdog_timer_ready) {
		timer_setup(&clocksource_watchdog_timer, clocksource_watchdog, 0);
		watchdog_timer_ready = 1;
	}
	clocksource_watchdog_timer.expires = jiffies + WATCHDOG_INTERVAL;
	add_timer_on(&clocksource_watchdog_timer, (int)cpumask_first(cpu_online_mask));
	watchdog_timer_armed = 1;
}

static void clocksource_select_watchdog(bool fallback)
{
	raw_spin_irqsave_guard g(&clocksource_watchdog_lock);
	struct clocksource *old = watchdog_clocksource, *cs;

	if (fallback)
		watchdog_clocksource = nullptr;
	list_for_each_entry(cs, &registered_clocksources, list) {
		if (cs->flags & CS_FLAG_MUST_VERIFY)
			continue;
		if (fallback && cs == old)
			continue;
		if (!watchdog_clocksource || cs->rating > watchdog_clocksource->rating)
			watchdog_clocksource = cs;
	}
	if (!watchdog_clocksource)
		watchdog_clocksource = old;
	if (watchdog_clocksource != old)
		clocksource_reset_watchdog();
	clocksource_arm_watchdog();
}

static s64 cs_delta_ns(struct clocksource *cs, u64 now, u64 last)
{
	u64 delta = (now - last) & cs->mask;

	if (delta > cs->max_cycles)
		return (s64)(((unsigned __int128)delta * cs->mult) >> cs->shift);
	return clocksource_cyc2ns(delta, cs->mult, cs->shift);
}

// The outcome of reading a watched counter between watchdog reads.
enum wd_read_status {
	WD_READ_SUCCESS,
	WD_READ_UNSTABLE,
	WD_READ_SKIP,
};

static enum wd_read_status cs_watchdog_read(struct clocksource *cs, u64 *csnow, u64 *wdnow)
{
	struct clocksource *wd = watchdog_clocksource;
	int online = (int)num_online_cpus();
	int max_retries = (online > 1 ? (fls(online) - 1) / 2 : 0) + 1;
	s64 wd_delay = 0, wd_seq_delay;
	int nretries;
	s64 limit = (s64)wd->uncertainty_margin + cs->uncertainty_margin;

	for (nretries = 0; nretries <= max_retries; nretries++) {
		unsigned long flags;
		u64 wd_end, wd_end2;

		local_irq_save(flags);
		*wdnow = wd->read(wd);
		*csnow = cs->read(cs);
		wd_end = wd->read(wd);
		wd_end2 = wd->read(wd);
		local_irq_restore(flags);

		wd_delay = cs_delta_ns(wd, wd_end, *wdnow);
		if (wd_delay <= limit) {
			if (nretries > 1 && nretries >= max_retries)
				pr_warn("clocksource: timekeeping watchdog on CPU%d: %s retried %d times before success\n",
					smp_processor_id(), wd->name, nretries);
			return WD_READ_SUCCESS;
		}

		// A second watchdog read that is itself slow means the machine is overloaded, not that
		// the counter drifts: skip the test rather than blame the counter.
		wd_seq_delay = cs_delta_ns(wd, wd_end2, wd_end);
		if (wd_seq_delay > (s64)wd->uncertainty_margin) {
			pr_info("clocksource: timekeeping watchdog on CPU%d: %s wd-wd read-back delay of %lldns\n",
				smp_processor_id(), wd->name, (long long)wd_seq_delay);
			pr_info("clocksource: wd-%s-wd read-back delay of %lldns, clock-skew test skipped!\n", cs->name,
				(long long)wd_delay);
			return WD_READ_SKIP;
		}
	}

	pr_warn("clocksource: timekeeping watchdog on CPU%d: wd-%s-wd excessive read-back delay of %lldns vs. limit of %ldns, wd-wd read-back delay only %lldns, attempt %d, marking %s unstable\n",
		smp_processor_id(), cs->name, (long long)wd_delay, (long)WATCHDOG_MAX_SKEW, (long long)wd_seq_delay,
		nretries, cs->name);
	return WD_READ_UNSTABLE;
}

static void clocksource_watchdog(struct timer_list *)
{
	unsigned long extra_wait = 0;
	struct clocksource *cs;

	raw_spin_guard g(&clocksource_watchdog_lock);
	if (!watchdog_timer_armed)
		return;
	int reset_pending = atomic_read(&watchdog_resets_pending);
	struct clocksource *wd = watchdog_clocksource;

	list_for_each_entry(cs, &watched_clocksources, wd_list) {
		if (cs->flags & CS_FLAG_UNSTABLE) {
			if (clocksource_boot_done)
				clocksource_watchdog_kick_reselect();
			continue;
		}

		u64 csnow, wdnow;
		enum wd_read_status read_ret = cs_watchdog_read(cs, &csnow, &wdnow);
		if (read_ret == WD_READ_UNSTABLE) {
			__clocksource_unstable(cs);
			continue;
		}
		if (read_ret == WD_READ_SKIP) {
			clocksource_reset_watchdog();
			extra_wait = WATCHDOG_OVERLOAD_PAUSE;
			break;
		}

		if (!(cs->flags & CS_FLAG_WATCHDOG) || atomic_read(&watchdog_resets_pending)) {
			cs->flags |= CS_FLAG_WATCHDOG;
			cs->wd_last = wdnow;
			cs->cs_last = csnow;
			continue;
		}

		s64 wd_nsec = cs_delta_ns(wd, wdnow, cs->wd_last);
		s64 cs_nsec = cs_delta_ns(cs, csnow, cs->cs_last);
		u64 wdlast = cs->wd_last, cslast = cs->cs_last;
		cs->cs_last = csnow;
		cs->wd_last = wdnow;
		if (atomic_read(&watchdog_resets_pending))
			continue;

		s64 interval = cs_nsec > wd_nsec ? cs_nsec : wd_nsec;
		if (interval > WATCHDOG_MAX_INTERVAL_NS) {
			if (system_state > SYSTEM_SCHEDULING && interval > 2 * longest_watchdog_interval) {
				longest_watchdog_interval = interval;
				pr_warn("clocksource: Long readout interval, skipping watchdog check: cs_nsec: %lld wd_nsec: %lld\n",
					(long long)cs_nsec, (long long)wd_nsec);
			}
			clocksource_watchdog_timer.expires = jiffies;
			continue;
		}

		s64 md = (s64)cs->uncertainty_margin + wd->uncertainty_margin;
		s64 skew = cs_nsec - wd_nsec;
		if (skew > md || skew < -md) {
			pr_warn("clocksource: timekeeping watchdog on CPU%d: Marking clocksource '%s' as unstable because the skew is too large:\n",
				smp_processor_id(), cs->name);
			pr_warn("clocksource:                       '%s' wd_nsec: %lld wd_now: %llx wd_last: %llx mask: %llx\n",
				wd->name, (long long)wd_nsec, (unsigned long long)wdnow, (unsigned long long)wdlast,
				(unsigned long long)wd->mask);
			pr_warn("clocksource:                       '%s' cs_nsec: %lld cs_now: %llx cs_last: %llx mask: %llx\n",
				cs->name, (long long)cs_nsec, (unsigned long long)csnow, (unsigned long long)cslast,
				(unsigned long long)cs->mask);
			pr_warn("clocksource:                       Clocksource '%s' skewed %lld ns (%lld ms) over watchdog '%s' interval of %lld ns (%lld ms)\n",
				cs->name, (long long)skew, (long long)(skew / 1000000), wd->name, (long long)wd_nsec,
				(long long)(wd_nsec / 1000000));
			if (active_clocksource == cs)
				pr_warn("clocksource:                       '%s' is current clocksource.\n", cs->name);
			else if (active_clocksource)
				pr_warn("clocksource:                       '%s' (not '%s') is current clocksource.\n",
					active_clocksource->name, cs->name);
			else
				pr_warn("clocksource:                       No current clocksource.\n");
			__clocksource_unstable(cs);
			continue;
		}

		if (cs == active_clocksource && cs->tick_stable)
			cs->tick_stable(cs);

		if (!(cs->flags & CS_FLAG_VALID_FOR_HRES) && (cs->flags & CS_FLAG_CONTINUOUS) &&
		    (wd->flags & CS_FLAG_CONTINUOUS)) {
			cs->flags |= CS_FLAG_VALID_FOR_HRES;
			if (clocksource_boot_done) {
				if (cs != active_clocksource) {
					cs->flags |= CS_FLAG_RESELECT;
					clocksource_watchdog_kick_reselect();
				} else {
					tick_clock_notify();
				}
			}
		}
	}

	if (reset_pending)
		atomic_dec(&watchdog_resets_pending);

	if (!timer_pending(&clocksource_watchdog_timer)) {
		unsigned int next_cpu = cpumask_next((int)raw_smp_processor_id(), cpu_online_mask);
		if (next_cpu >= nr_cpu_ids)
			next_cpu = cpumask_first(cpu_online_mask);
		clocksource_watchdog_timer.expires += WATCHDOG_INTERVAL + extra_wait;
		add_timer_on(&clocksource_watchdog_timer, (int)next_cpu);
	}
}

// The reselect step: demoted counters leave the watched list and sink to rating 0. Returns whether
// a new selection is due.
static bool __clocksource_watchdog_kthread(void)
{
	struct clocksource *cs, *tmp;
	bool select = false;

	lockdep_assert_held(&clocksource_registry_mutex);
	if (active_clocksource && (active_clocksource->flags & CS_FLAG_UNSTABLE) &&
	    (active_clocksource->flags & CS_FLAG_VERIFY_PERCPU))
		clocksource_verify_percpu(active_clocksource);

	raw_spin_irqsave_guard g(&clocksource_watchdog_lock);
	list_for_each_entry_safe(cs, tmp, &watched_clocksources, wd_list) {
		if (cs->flags & CS_FLAG_UNSTABLE) {
			list_del_init(&cs->wd_list);
			list_del(&cs->list);
			cs->rating = 0;
			clocksource_enqueue(cs);
			select = true;
		}
		if (cs->flags & CS_FLAG_RESELECT) {
			cs->flags &= ~CS_FLAG_RESELECT;
			select = true;
		}
	}
	if ((!watchdog_clocksource || list_empty(&watched_clocksources)) && watchdog_timer_armed) {
		timer_delete(&clocksource_watchdog_timer);
		watchdog_timer_armed = 0;
	}
	return select;
}

static struct task_struct *kwatchdog_task;
static int kwatchdog_kick;

static int clocksource_watchdog_kthread(void *)
{
	for (;;) {
		set_current_state(TS_INTERRUPTIBLE);
		if (!READ_ONCE(kwatchdog_kick)) {
			schedule();
			continue;
		}
		__set_current_state(TS_RUNNING);
		WRITE_ONCE(kwatchdog_kick, 0);
		registry_guard g(&clocksource_registry_mutex);
		if (__clocksource_watchdog_kthread())
			clocksource_select();
	}
	return 0;
}

static void clocksource_watchdog_kick_reselect(void)
{
	// Not built yet: workqueues; the reselect work that would start "kwatchdog" for each demotion
	// is a "kwatchdog" thread started at the end of boot and woken here.
	WRITE_ONCE(kwatchdog_kick, 1);
	if (kwatchdog_task)
		wake_up_process(kwatchdog_task);
}

extern "C" void clocksource_verify_percpu(struct clocksource *cs)
{
	// Not built yet: SMP bring-up; only this CPU is online, so there is nothing to compare with.
	pr_warn("clocksource: Not enough CPUs to check clocksource '%s'.\n", cs->name);
}

// ---------------------------------------------------------------------------------------------
// Suspend.

extern "C" void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles)
{
	if (!sleep_clocksource)
		return;
	if (sleep_clocksource == cs) {
		sleep_start_cycles = start_cycles;
		return;
	}
	if (sleep_clocksource->enable && sleep_clocksource->enable(sleep_clocksource)) {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("clocksource: Failed to enable the non-suspend-able clocksource.\n");
		}
		return;
	}
	sleep_start_cycles = sleep_clocksource->read(sleep_clocksource);
}

extern "C" u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 cycle_now)
{
	u64 nsec = 0;

	if (!sleep_clocksource)
		return 0;
	if (sleep_clocksource != cs)
		cycle_now = sleep_clocksource->read(sleep_clocksource);
	if (cycle_now > sleep_start_cycles)
		nsec = (u64)cs_delta_ns(sleep_clocksource, cycle_now, sleep_start_cycles);
	if (sleep_clocksource != cs && sleep_clocksource->disable)
		sleep_clocksource->disable(sleep_clocksource);
	return nsec;
}

extern "C" void clocksource_suspend(void)
{
	struct clocksource *cs;

	list_for_each_entry_reverse(cs, &registered_clocksources, list)
		if (cs->suspend)
			cs->suspend(cs);
}

extern "C" void clocksource_resume(void)
{
	struct clocksource *cs;

	list_for_each_entry(cs, &registered_clocksources, list)
		if (cs->resume)
			cs->resume(cs);
	clocksource_touch_watchdog();
}

// ---------------------------------------------------------------------------------------------
// Boot.

extern "C" int __init clocksource_done_booting(void)
{
	kwatchdog_task = kthread_run(clocksource_watchdog_kthread, nullptr, "kwatchdog");
	if (IS_ERR(kwatchdog_task))
		kwatchdog_task = nullptr;

	// The default clock registers itself on first use, which takes the registry mutex.
	struct clocksource *def = clocksource_default_clock();
	registry_guard g(&clocksource_registry_mutex);
	active_clocksource = def;
	clocksource_boot_done = 1;
	__clocksource_watchdog_kthread();
	clocksource_select();
	return 0;
}
fs_initcall(clocksource_done_booting);

extern "C" int __init boot_override_clocksource(char *str)
{
	registry_guard g(&clocksource_registry_mutex);
	if (str)
		strscpy(override_clocksource_name, str);
	return 1;
}
__setup("clocksource=", boot_override_clocksource);

static int __init boot_override_clock(char *str)
{
	if (str && !strcmp(str, "pmtmr")) {
		pr_warn("clocksource: clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return boot_override_clocksource((char *)"acpi_pm");
	}
	pr_warn("clocksource: clock= boot option is deprecated - use clocksource=xyz\n");
	return boot_override_clocksource(str);
}
__setup("clock=", boot_override_clock);

// Not built yet: the driver core and sysfs; the "clocksource" bus with current_clocksource,
// unbind_clocksource and available_clocksource, and the "clocksource.verify_n_cpus" parameter.
