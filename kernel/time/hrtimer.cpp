// High-resolution timers: per-CPU, per-clock time-ordered queues whose earliest timer programs
// the CPU's clock-event device. Timers expire in the clock-event interrupt ("hard") or in the
// HRTIMER softirq ("soft"); until a CPU switches to high-resolution mode they run from the tick.
// Also the sleeps built on them.
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/hrtimer.h>
#include <zorvo/ktime.h>
#include <zorvo/interrupt.h>
#include <zorvo/timekeeping.h>
#include <zorvo/clockchips.h>
#include <zorvo/tick.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>
#include <zorvo/restart_block.h>
#include <zorvo/spinlock.h>
#include <zorvo/percpu.h>
#include <zorvo/smp.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/kstrtox.h>
#include <zorvo/bug.h>
#include <zorvo/printk.h>
#include <zorvo/lockdep.h>
#include <asm/special_insns.h>

#undef pr_fmt
#define pr_fmt(fmt) "hrtimer: " fmt

/* One tick until some CPU switched to high-resolution mode, then 1 ns. */
unsigned int hrtimer_resolution = LOW_RES_NSEC;

/* High-resolution mode is allowed ("highres=" may forbid it). */
static bool hrtimer_hres_enabled = true;

static int __init setup_hrtimer_hres(char *str)
{
	return kstrtobool(str, &hrtimer_hres_enabled) == 0;
}
__setup("highres=", setup_hrtimer_hres);

DEFINE_PER_CPU(struct hrtimer_cpu_base, hrtimer_bases);

/*
 * Not built yet: the high-resolution timer trace events (hrtimer_init, hrtimer_start,
 * hrtimer_cancel, hrtimer_expire_entry, hrtimer_expire_exit); nothing here is traced.
 */

/*
 * The base a timer points at while it moves between CPUs: lockers see it and wait, since no
 * lock covers the timer during the move.
 */
static struct hrtimer_cpu_base migration_cpu_base;
#define migration_base (migration_cpu_base.clock_base[0])

static ktime_t ktime_get_real_for_base(void) { return ktime_get_real(); }
static ktime_t ktime_get_boottime_for_base(void) { return ktime_get_boottime(); }
static ktime_t ktime_get_clocktai_for_base(void) { return ktime_get_clocktai(); }

static const struct {
	clockid_t clockid;
	ktime_t (*get_time)(void);
} clock_base_table[HRTIMER_MAX_CLOCK_BASES] = {
	{CLOCK_MONOTONIC, ktime_get},
	{CLOCK_REALTIME, ktime_get_real_for_base},
	{CLOCK_BOOTTIME, ktime_get_boottime_for_base},
	{CLOCK_TAI, ktime_get_clocktai_for_base},
	{CLOCK_MONOTONIC, ktime_get},
	{CLOCK_REALTIME, ktime_get_real_for_base},
	{CLOCK_BOOTTIME, ktime_get_boottime_for_base},
	{CLOCK_TAI, ktime_get_clocktai_for_base},
};

static inline bool hrtimer_hres_active(struct hrtimer_cpu_base *cpu_base)
{
	return cpu_base->hres_active;
}

/* Seq bump around a callback: odd while the state changes, so lock-free readers retry. */
static inline void hrtimer_seq_barrier(struct hrtimer_clock_base *base)
{
	__atomic_store_n(&base->seq, base->seq + 1, __ATOMIC_RELEASE);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_store_n(&base->seq, base->seq + 1, __ATOMIC_RELEASE);
}

/* Locks the CPU base of timer's base; waits out a move between CPUs. */
static struct hrtimer_clock_base *lock_hrtimer_base(const struct hrtimer *timer, unsigned long *flags)
{
	for (;;) {
		struct hrtimer_clock_base *base = READ_ONCE(timer->base);

		if (likely(base != &migration_base)) {
			*flags = _raw_spin_lock_irqsave(&base->cpu_base->lock);
			if (likely(base == READ_ONCE(timer->base)))
				return base;
			raw_spin_unlock_irqrestore(&base->cpu_base->lock, *flags);
		}
		cpu_relax();
	}
}

static inline void unlock_hrtimer_base(const struct hrtimer *timer, unsigned long *flags)
{
	raw_spin_unlock_irqrestore(&timer->base->cpu_base->lock, *flags);
}

/* Refreshes the clock offsets from timekeeping; returns CLOCK_MONOTONIC now. */
static ktime_t hrtimer_update_base(struct hrtimer_cpu_base *base)
{
	ktime_t *offs_real = &base->clock_base[HRTIMER_BASE_REALTIME].offset;
	ktime_t *offs_boot = &base->clock_base[HRTIMER_BASE_BOOTTIME].offset;
	ktime_t *offs_tai = &base->clock_base[HRTIMER_BASE_TAI].offset;

	ktime_t now = ktime_get_update_offsets_now(&base->clock_was_set_seq, offs_real, offs_boot, offs_tai);
	base->clock_base[HRTIMER_BASE_REALTIME_SOFT].offset = *offs_real;
	base->clock_base[HRTIMER_BASE_BOOTTIME_SOFT].offset = *offs_boot;
	base->clock_base[HRTIMER_BASE_TAI_SOFT].offset = *offs_tai;
	return now;
}

/*
 * Programs this CPU's clock-event device for expires (a CLOCK_MONOTONIC time).
 * Not built yet: the one-shot tick layer (tick_program_event); the tick device is programmed
 * directly. It is only reached in high-resolution mode, which that layer must switch on.
 */
static int hrtimer_program_event(ktime_t expires, bool force)
{
	struct clock_event_device *dev = tick_get_device((int)smp_processor_id())->evtdev;

	if (!dev)
		return -ENODEV;
	return clockevents_program_event(dev, expires, force);
}

#define for_each_active_base(base, cpu_base, active)                                                  \
	for (unsigned int __act = (active), __idx;                                                    \
	     __act && ((__idx = (unsigned int)__builtin_ctz(__act)), (base) = &(cpu_base)->clock_base[__idx], 1); \
	     __act &= ~(1U << __idx))

static ktime_t __hrtimer_next_event_base(struct hrtimer_cpu_base *cpu_base, const struct hrtimer *exclude,
					 unsigned int active, ktime_t expires_next)
{
	struct hrtimer_clock_base *base;

	for_each_active_base(base, cpu_base, active) {
		struct timerqueue_node *next = timerqueue_getnext(&base->active);
		struct hrtimer *timer = container_of(next, struct hrtimer, node);

		if (timer == exclude) {
			next = timerqueue_iterate_next(next);
			if (!next)
				continue;
			timer = container_of(next, struct hrtimer, node);
		}
		ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);
		if (expires < expires_next) {
			expires_next = expires;
			if (exclude)
				continue;
			if (timer->is_soft)
				cpu_base->softirq_next_timer = timer;
			else
				cpu_base->next_timer = timer;
		}
	}
	// A clock set backwards can put a base's timers before monotonic zero.
	if (expires_next < 0)
		expires_next = 0;
	return expires_next;
}

static ktime_t __hrtimer_get_next_event(struct hrtimer_cpu_base *cpu_base, unsigned int active_mask)
{
	struct hrtimer *next_timer = nullptr;
	ktime_t expires_next = KTIME_MAX;

	if (!cpu_base->softirq_activated && (active_mask & HRTIMER_ACTIVE_SOFT)) {
		unsigned int active = cpu_base->active_bases & HRTIMER_ACTIVE_SOFT;
		if (active) {
			cpu_base->softirq_next_timer = nullptr;
			expires_next = __hrtimer_next_event_base(cpu_base, nullptr, active, KTIME_MAX);
			next_timer = cpu_base->softirq_next_timer;
		}
	}
	if (active_mask & HRTIMER_ACTIVE_HARD) {
		unsigned int active = cpu_base->active_bases & HRTIMER_ACTIVE_HARD;
		cpu_base->next_timer = next_timer;
		expires_next = __hrtimer_next_event_base(cpu_base, nullptr, active, expires_next);
	}
	return expires_next;
}

/* The earliest event of the CPU, soft timers included unless their softirq is already raised. */
static ktime_t hrtimer_update_next_event(struct hrtimer_cpu_base *cpu_base)
{
	ktime_t soft = KTIME_MAX;

	if (!cpu_base->softirq_activated) {
		soft = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_SOFT);
		cpu_base->softirq_expires_next = soft;
	}
	ktime_t expires_next = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_HARD);
	if (expires_next > soft) {
		cpu_base->next_timer = cpu_base->softirq_next_timer;
		expires_next = soft;
	}
	return expires_next;
}

static void __hrtimer_reprogram(struct hrtimer_cpu_base *cpu_base, struct hrtimer *next_timer, ktime_t expires_next)
{
	(void)next_timer;
	cpu_base->expires_next = expires_next;
	// While a hang is being worked off the device keeps the delay it was given.
	if (!hrtimer_hres_active(cpu_base) || cpu_base->hang_detected)
		return;
	hrtimer_program_event(expires_next, true);
}

static void hrtimer_force_reprogram(struct hrtimer_cpu_base *cpu_base, bool skip_equal)
{
	ktime_t expires_next = hrtimer_update_next_event(cpu_base);

	if (skip_equal && expires_next == cpu_base->expires_next)
		return;
	__hrtimer_reprogram(cpu_base, cpu_base->next_timer, expires_next);
}

/* Programs the device for timer if it is now this CPU's earliest. */
static void hrtimer_reprogram(struct hrtimer *timer, bool reprogram)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	struct hrtimer_clock_base *base = timer->base;
	ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);

	WARN_ON_ONCE(hrtimer_get_expires(timer) < 0);
	if (expires < 0)
		expires = 0;

	if (timer->is_soft) {
		struct hrtimer_cpu_base *timer_cpu_base = base->cpu_base;

		if (timer_cpu_base->softirq_activated)
			return;
		if (!ktime_before(expires, timer_cpu_base->softirq_expires_next))
			return;
		timer_cpu_base->softirq_next_timer = timer;
		timer_cpu_base->softirq_expires_next = expires;
		if (!ktime_before(expires, timer_cpu_base->expires_next) || !reprogram)
			return;
	}

	if (base->cpu_base != cpu_base)
		return;
	if (expires >= cpu_base->expires_next)
		return;
	// Inside the expiry interrupt: it programs the device on its way out.
	if (cpu_base->in_hrtirq)
		return;
	cpu_base->next_timer = timer;
	__hrtimer_reprogram(cpu_base, timer, expires);
}

/* Queues timer on base; true if it became the base's earliest. */
static bool enqueue_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, enum hrtimer_mode mode)
{
	(void)mode;
	WARN_ON_ONCE(!base->cpu_base->online);
	base->cpu_base->active_bases |= 1U << base->index;
	WRITE_ONCE(timer->state, HRTIMER_STATE_ENQUEUED);
	return timerqueue_add(&base->active, &timer->node);
}

static void __remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, u8 newstate, bool reprogram)
{
	struct hrtimer_cpu_base *cpu_base = base->cpu_base;
	u8 state = timer->state;

	WRITE_ONCE(timer->state, newstate);
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return;
	if (!timerqueue_del(&base->active, &timer->node))
		cpu_base->active_bases &= ~(1U << base->index);
	// The device is programmed for this timer: move it to the next one.
	if (reprogram && timer == cpu_base->next_timer)
		hrtimer_force_reprogram(cpu_base, true);
}

static bool remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, bool restart, bool keep_local)
{
	u8 state = timer->state;

	if (!(state & HRTIMER_STATE_ENQUEUED))
		return false;
	// Another CPU's device is never programmed from here.
	bool reprogram = base->cpu_base == this_cpu_ptr(&hrtimer_bases);
	if (!restart)
		state = HRTIMER_STATE_INACTIVE;
	else
		reprogram &= !keep_local;
	__remove_hrtimer(timer, base, state, reprogram);
	return true;
}

static inline bool hrtimer_base_is_online(struct hrtimer_cpu_base *base)
{
	return base->online;
}

/* The base the timer is queued on when started here: this CPU's, unless it is going offline. */
static struct hrtimer_clock_base *switch_hrtimer_base(struct hrtimer *timer, struct hrtimer_clock_base *base)
{
	struct hrtimer_cpu_base *this_cpu_base = this_cpu_ptr(&hrtimer_bases);
	struct hrtimer_cpu_base *new_cpu_base = this_cpu_base;

	if (!hrtimer_base_is_online(this_cpu_base)) {
		// Not built yet: the timer-housekeeping CPU mask; the first online CPU takes them.
		new_cpu_base = per_cpu_ptr(&hrtimer_bases, cpumask_first(cpu_online_mask));
	}
	struct hrtimer_clock_base *new_base = &new_cpu_base->clock_base[base->index];

	if (base != new_base) {
		// A running callback keeps its base: hrtimer_active relies on base->running.
		if (unlikely(base->running == timer))
			return base;
		WRITE_ONCE(timer->base, &migration_base);
		raw_spin_unlock(&base->cpu_base->lock);
		raw_spin_lock(&new_base->cpu_base->lock);
		WRITE_ONCE(timer->base, new_base);
	}
	return new_base;
}

static bool __hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, const enum hrtimer_mode mode,
				     struct hrtimer_clock_base *base)
{
	struct hrtimer_cpu_base *this_cpu_base = this_cpu_ptr(&hrtimer_bases);
	struct hrtimer_clock_base *new_base;
	bool force_local, first;

	// This CPU's earliest timer re-armed here: reprogram once at the end instead of twice.
	force_local = base->cpu_base == this_cpu_base && base->cpu_base->next_timer == timer &&
		      hrtimer_base_is_online(this_cpu_base);

	remove_hrtimer(timer, base, true, force_local);

	if (mode & HRTIMER_MODE_REL)
		tim = ktime_add_safe(tim, base->get_time());
	if (tim == KTIME_MAX)
		hrtimer_set_expires(timer, KTIME_MAX);
	else
		hrtimer_set_expires_range_ns(timer, tim, delta_ns);

	new_base = force_local ? base : switch_hrtimer_base(timer, base);
	first = enqueue_hrtimer(timer, new_base, mode);

	if (!force_local) {
		if (new_base->cpu_base->in_hrtirq)
			return false;
		if (hrtimer_base_is_online(this_cpu_base))
			return first;
		// Not built yet: the cross-CPU call that makes the target CPU re-evaluate its
		// next event; only the boot CPU runs, so an offline starter never occurs.
		return false;
	}
	if (!new_base->cpu_base->in_hrtirq)
		hrtimer_force_reprogram(new_base->cpu_base, true);
	return false;
}

extern "C" void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, const enum hrtimer_mode mode)
{
	unsigned long flags;

	if (WARN_ON_ONCE(!timer->function))
		return;
	WARN_ON_ONCE(!(mode & HRTIMER_MODE_SOFT) ^ !timer->is_soft);

	struct hrtimer_clock_base *base = lock_hrtimer_base(timer, &flags);
	if (__hrtimer_start_range_ns(timer, tim, delta_ns, mode, base))
		hrtimer_reprogram(timer, true);
	unlock_hrtimer_base(timer, &flags);
}

extern "C" bool hrtimer_active(const struct hrtimer *timer)
{
	struct hrtimer_clock_base *base;
	unsigned int seq;

	do {
		base = READ_ONCE(timer->base);
		while ((seq = __atomic_load_n(&base->seq, __ATOMIC_ACQUIRE)) & 1)
			cpu_relax();
		if (READ_ONCE(timer->state) != HRTIMER_STATE_INACTIVE || READ_ONCE(base->running) == timer)
			return true;
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
	} while (__atomic_load_n(&base->seq, __ATOMIC_RELAXED) != seq || base != READ_ONCE(timer->base));
	return false;
}

extern "C" int hrtimer_try_to_cancel(struct hrtimer *timer)
{
	unsigned long flags;
	int ret = -1;

	// Neither queued nor running: no lock needed to say so.
	if (!hrtimer_active(timer))
		return 0;

	struct hrtimer_clock_base *base = lock_hrtimer_base(timer, &flags);
	if (!hrtimer_callback_running(timer))
		ret = remove_hrtimer(timer, base, false, false);
	unlock_hrtimer_base(timer, &flags);
	return ret;
}

extern "C" int hrtimer_cancel(struct hrtimer *timer)
{
	int ret;

	do {
		ret = hrtimer_try_to_cancel(timer);
		if (ret < 0)
			cpu_relax();
	} while (ret < 0);
	return ret;
}

extern "C" u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 orun = 1;
	ktime_t delta = ktime_sub(now, hrtimer_get_expires(timer));

	if (delta < 0)
		return 0;
	if (WARN_ON(timer->state & HRTIMER_STATE_ENQUEUED))
		return 0;
	if (interval < (ktime_t)hrtimer_resolution)
		interval = hrtimer_resolution;

	if (unlikely(delta >= interval)) {
		s64 incr = interval;

		orun = (u64)(delta / incr);
		hrtimer_add_expires_ns(timer, (u64)incr * orun);
		if (hrtimer_get_expires(timer) > now)
			return orun;
		// This also wraps to now: one more interval below.
		orun++;
	}
	timer->node.expires = ktime_add_safe(timer->node.expires, interval);
	timer->_softexpires = ktime_add_safe(timer->_softexpires, interval);
	return orun;
}

extern "C" ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool adjust)
{
	unsigned long flags;

	(void)adjust;
	lock_hrtimer_base(timer, &flags);
	ktime_t rem = ktime_sub(hrtimer_get_expires(timer), timer->base->get_time());
	unlock_hrtimer_base(timer, &flags);
	return rem;
}

static void __hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	bool softtimer = mode & HRTIMER_MODE_SOFT;
	int base = softtimer ? HRTIMER_MAX_CLOCK_BASES / 2 : 0;

	__builtin_memset(timer, 0, sizeof(struct hrtimer));
	// A relative real-time timer measures an interval: setting the clock must not move it.
	if (clock_id == CLOCK_REALTIME && (mode & HRTIMER_MODE_REL))
		clock_id = CLOCK_MONOTONIC;

	switch (clock_id) {
	case CLOCK_MONOTONIC:
		break;
	case CLOCK_REALTIME:
		base += HRTIMER_BASE_REALTIME;
		break;
	case CLOCK_BOOTTIME:
		base += HRTIMER_BASE_BOOTTIME;
		break;
	case CLOCK_TAI:
		base += HRTIMER_BASE_TAI;
		break;
	default:
		WARN(1, "Invalid clockid %d. Using MONOTONIC\n", clock_id);
		break;
	}
	timer->is_soft = softtimer;
	timer->is_hard = !!(mode & HRTIMER_MODE_HARD);
	timer->base = &raw_cpu_ptr(&hrtimer_bases)->clock_base[base];
	timerqueue_init(&timer->node);
}

extern "C" void hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	__hrtimer_init(timer, clock_id, mode);
}

extern "C" void hrtimer_setup(struct hrtimer *timer, enum hrtimer_restart (*function)(struct hrtimer *),
			      clockid_t clock_id, enum hrtimer_mode mode)
{
	__hrtimer_init(timer, clock_id, mode);
	WARN_ON_ONCE(!function);
	timer->function = function;
}

/* ---- Expiry ---- */

static void __run_hrtimer(struct hrtimer_cpu_base *cpu_base, struct hrtimer_clock_base *base, struct hrtimer *timer,
			  unsigned long *flags)
{
	lockdep_assert_held(&cpu_base->lock);

	base->running = timer;
	// Between the two bumps hrtimer_active sees either the queued state or the running one.
	hrtimer_seq_barrier(base);
	__remove_hrtimer(timer, base, HRTIMER_STATE_INACTIVE, false);
	enum hrtimer_restart (*fn)(struct hrtimer *) = timer->function;

	raw_spin_unlock_irqrestore(&cpu_base->lock, *flags);
	enum hrtimer_restart restart = fn(timer);
	raw_spin_lock_irq(&cpu_base->lock);

	// The callback may have started the timer itself: never queue it twice.
	if (restart != HRTIMER_NORESTART && !(timer->state & HRTIMER_STATE_ENQUEUED))
		enqueue_hrtimer(timer, base, HRTIMER_MODE_ABS);
	hrtimer_seq_barrier(base);
	WARN_ON_ONCE(base->running != timer);
	base->running = nullptr;
}

static void __hrtimer_run_queues(struct hrtimer_cpu_base *cpu_base, ktime_t now, unsigned long flags,
				 unsigned int active_mask)
{
	struct hrtimer_clock_base *base;
	unsigned int active = cpu_base->active_bases & active_mask;

	for_each_active_base(base, cpu_base, active) {
		ktime_t basenow = ktime_add(now, base->offset);
		struct timerqueue_node *node;

		while ((node = timerqueue_getnext(&base->active))) {
			struct hrtimer *timer = container_of(node, struct hrtimer, node);

			// Run everything whose soft expiry passed: timers with slack join this one.
			if (basenow < hrtimer_get_softexpires(timer))
				break;
			__run_hrtimer(cpu_base, base, timer, &flags);
		}
	}
}

extern "C" void hrtimer_run_softirq(void)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags = _raw_spin_lock_irqsave(&cpu_base->lock);
	ktime_t now = hrtimer_update_base(cpu_base);

	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_SOFT);
	cpu_base->softirq_activated = 0;
	if (__hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_SOFT) != KTIME_MAX)
		hrtimer_reprogram(cpu_base->softirq_next_timer, true);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
}

/* Raises the HRTIMER softirq when the first soft timer is due. */
static void hrtimer_check_softirq(struct hrtimer_cpu_base *cpu_base, ktime_t now)
{
	if (!ktime_before(now, cpu_base->softirq_expires_next)) {
		cpu_base->softirq_expires_next = KTIME_MAX;
		cpu_base->softirq_activated = 1;
		raise_softirq_irqoff(HRTIMER_SOFTIRQ);
	}
}

extern "C" void hrtimer_interrupt(struct clock_event_device *dev)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	ktime_t expires_next, now, entry_time, delta;
	unsigned long flags;
	int retries = 0;

	BUG_ON(!cpu_base->hres_active);
	cpu_base->nr_events++;
	dev->next_event = KTIME_MAX;

	flags = _raw_spin_lock_irqsave(&cpu_base->lock);
	entry_time = now = hrtimer_update_base(cpu_base);
retry:
	cpu_base->in_hrtirq = 1;
	// Timers started from callbacks must not program the device: it is done once below.
	cpu_base->expires_next = KTIME_MAX;
	hrtimer_check_softirq(cpu_base, now);
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_HARD);

	expires_next = hrtimer_update_next_event(cpu_base);
	cpu_base->expires_next = expires_next;
	cpu_base->in_hrtirq = 0;
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);

	if (!hrtimer_program_event(expires_next, false)) {
		cpu_base->hang_detected = 0;
		return;
	}

	// The next event already passed while the callbacks ran: run again, at most three passes.
	flags = _raw_spin_lock_irqsave(&cpu_base->lock);
	now = hrtimer_update_base(cpu_base);
	cpu_base->nr_retries++;
	if (++retries < 3)
		goto retry;

	// Callbacks take longer than their period: give the system room before the next pass.
	cpu_base->nr_hangs++;
	cpu_base->hang_detected = 1;
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);

	delta = ktime_sub(now, entry_time);
	if ((unsigned int)delta > cpu_base->max_hang_time)
		cpu_base->max_hang_time = (unsigned int)delta;
	if (delta > 100 * NSEC_PER_MSEC)
		expires_next = ktime_add_ns(now, 100 * NSEC_PER_MSEC);
	else
		expires_next = ktime_add(now, delta);
	hrtimer_program_event(expires_next, true);
	static bool hang_reported;
	if (!hang_reported) {
		hang_reported = true;
		pr_warn("interrupt took %llu ns\n", (unsigned long long)delta);
	}
}

extern "C" void hrtimer_run_queues(void)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);

	if (hrtimer_hres_active(cpu_base))
		return;
	// Not built yet: the one-shot tick (tick_check_oneshot_change, tick_init_highres,
	// tick_setup_sched_timer), so no CPU switches to high-resolution mode and timers expire from
	// the tick at jiffy resolution.

	unsigned long flags = _raw_spin_lock_irqsave(&cpu_base->lock);
	ktime_t now = hrtimer_update_base(cpu_base);

	hrtimer_check_softirq(cpu_base, now);
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_HARD);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
}

/* ---- Clock jumps, resume and CPU hot-plug ---- */

static void retrigger_next_event(void *arg)
{
	struct hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);

	(void)arg;
	raw_spin_lock(&base->lock);
	hrtimer_update_base(base);
	if (hrtimer_hres_active(base))
		hrtimer_force_reprogram(base, false);
	else
		hrtimer_update_next_event(base);
	raw_spin_unlock(&base->lock);
}

extern "C" void clock_was_set(unsigned int bases)
{
	struct hrtimer_cpu_base *cpu_base = raw_cpu_ptr(&hrtimer_bases);

	(void)bases;
	if (!hrtimer_hres_active(cpu_base)) {
		// Not built yet: timerfd (timerfd_clock_was_set), the only one to tell in low-resolution
		// mode.
		return;
	}
	// Not built yet: cross-CPU calls; only this CPU runs, and it re-evaluates its own timers.
	unsigned long flags = arch_local_irq_save();
	retrigger_next_event(nullptr);
	arch_local_irq_restore(flags);
	// Not built yet: timerfd (timerfd_clock_was_set).
}

extern "C" void clock_was_set_delayed(void)
{
	// Not built yet: work items (system_percpu_wq); the clock jump is applied at once.
	clock_was_set(CLOCK_SET_WALL);
}

extern "C" void hrtimers_resume_local(void)
{
	unsigned long flags = arch_local_irq_save();
	retrigger_next_event(nullptr);
	arch_local_irq_restore(flags);
}

extern "C" int hrtimers_prepare_cpu(unsigned int cpu)
{
	struct hrtimer_cpu_base *cpu_base = &per_cpu(hrtimer_bases, cpu);

	for (unsigned int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		struct hrtimer_clock_base *clock_b = &cpu_base->clock_base[i];

		clock_b->cpu_base = cpu_base;
		clock_b->index = i;
		clock_b->clockid = clock_base_table[i].clockid;
		clock_b->get_time = clock_base_table[i].get_time;
		clock_b->seq = 0;
		timerqueue_init_head(&clock_b->active);
	}
	cpu_base->cpu = cpu;
	raw_spin_lock_init(&cpu_base->lock);
	return 0;
}

extern "C" int hrtimers_cpu_starting(unsigned int cpu)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);

	(void)cpu;
	cpu_base->active_bases = 0;
	cpu_base->hres_active = 0;
	cpu_base->hang_detected = 0;
	cpu_base->next_timer = nullptr;
	cpu_base->softirq_next_timer = nullptr;
	cpu_base->expires_next = KTIME_MAX;
	cpu_base->softirq_expires_next = KTIME_MAX;
	cpu_base->online = 1;
	return 0;
}

extern "C" int hrtimers_cpu_dying(unsigned int dying_cpu)
{
	(void)dying_cpu;
	// Not built yet: CPU hot-plug (taking a CPU down); the boot CPU never goes.
	return 0;
}

extern "C" void __init hrtimers_init(void)
{
	unsigned int cpu = smp_processor_id();

	migration_base.cpu_base = &migration_cpu_base;
	migration_base.get_time = ktime_get;
	// Not built yet: CPU hot-plug states; the callbacks are run here for the boot CPU only.
	hrtimers_prepare_cpu(cpu);
	hrtimers_cpu_starting(cpu);
	open_softirq(HRTIMER_SOFTIRQ, hrtimer_run_softirq);
}

/* ---- Sleeping ---- */

static enum hrtimer_restart hrtimer_wakeup(struct hrtimer *timer)
{
	struct hrtimer_sleeper *t = container_of(timer, struct hrtimer_sleeper, timer);
	struct task_struct *task = t->task;

	t->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

extern "C" void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode)
{
	hrtimer_start_expires(&sl->timer, mode);
}

extern "C" void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, clockid_t clock_id, enum hrtimer_mode mode)
{
	__hrtimer_init(&sl->timer, clock_id, mode);
	sl->timer.function = hrtimer_wakeup;
	sl->task = current;
}

extern "C" void hrtimer_setup_sleeper_on_stack(struct hrtimer_sleeper *sl, clockid_t clock_id, enum hrtimer_mode mode)
{
	hrtimer_init_sleeper(sl, clock_id, mode);
}

extern "C" int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, const enum hrtimer_mode mode,
					      clockid_t clock_id)
{
	struct hrtimer_sleeper t;

	if (expires && *expires == 0) {
		__set_current_state(TS_RUNNING);
		return 0;
	}
	if (!expires) {
		schedule();
		return -EINTR;
	}

	hrtimer_setup_sleeper_on_stack(&t, clock_id, mode);
	hrtimer_set_expires_range_ns(&t.timer, *expires, delta);
	hrtimer_sleeper_start_expires(&t, mode);
	if (likely(t.task))
		schedule();
	// The sleeper lives on this stack: it must be off the queue before the function returns.
	hrtimer_cancel(&t.timer);
	__set_current_state(TS_RUNNING);
	return !t.task ? 0 : -EINTR;
}

extern "C" int schedule_hrtimeout_range(ktime_t *expires, u64 delta, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

extern "C" int schedule_hrtimeout(ktime_t *expires, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}

extern "C" void usleep_range_state(unsigned long min, unsigned long max, unsigned int state)
{
	ktime_t exp = ktime_add_us(ktime_get(), min);
	u64 delta = (u64)(max - min) * NSEC_PER_USEC;

	// An early wake-up sleeps again toward the same absolute time.
	for (;;) {
		__set_current_state(state);
		if (!schedule_hrtimeout_range(&exp, delta, HRTIMER_MODE_ABS))
			break;
	}
}

/*
 * The task's restart block, which a sleep interrupted by a signal fills in so the system call can
 * be restarted where it stopped.
 * Not built yet: the restart block in the task and system-call restart; interrupted sleeps save
 * nothing and ask for a restart without one.
 */
static struct restart_block *current_restart_block(void)
{
	return nullptr;
}

extern "C" int nanosleep_copyout(struct restart_block *restart, struct timespec64 *ts)
{
	switch (restart->nanosleep.type) {
	case TT_COMPAT:
	case TT_NATIVE:
		// Not built yet: copying to user memory; the remaining time cannot be stored.
		(void)ts;
		return -EFAULT;
	default:
		BUG();
	}
	return -ERESTART_RESTARTBLOCK;
}

extern "C" int do_nanosleep(struct hrtimer_sleeper *t, enum hrtimer_mode mode)
{
	struct restart_block *restart;

	do {
		set_current_state(TS_INTERRUPTIBLE | TS_FREEZABLE);
		hrtimer_sleeper_start_expires(t, mode);
		if (likely(t->task))
			schedule();
		hrtimer_cancel(&t->timer);
		mode = HRTIMER_MODE_ABS;
	} while (t->task && !signal_pending(current));
	__set_current_state(TS_RUNNING);

	if (!t->task)
		return 0;

	restart = current_restart_block();
	if (restart && restart->nanosleep.type != TT_NONE) {
		ktime_t rem = ktime_sub(hrtimer_get_expires(&t->timer), t->timer.base->get_time());
		if (rem <= 0)
			return 0;
		struct timespec64 rmt = ktime_to_timespec64(rem);
		return nanosleep_copyout(restart, &rmt);
	}
	return -ERESTART_RESTARTBLOCK;
}

/*
 * Not built yet: the nanosleep and nanosleep_time32 system calls (the system-call table and the
 * user copies of their time values), and alarm timers' restart (alarm_timer_nsleep_restart).
 */
extern "C" long hrtimer_nanosleep_restart(struct restart_block *restart)
{
	struct hrtimer_sleeper t;

	hrtimer_setup_sleeper_on_stack(&t, restart->nanosleep.clockid, HRTIMER_MODE_ABS);
	hrtimer_set_expires(&t.timer, restart->nanosleep.expires);
	return do_nanosleep(&t, HRTIMER_MODE_ABS);
}

extern "C" long hrtimer_nanosleep(ktime_t rqtp, const enum hrtimer_mode mode, const clockid_t clockid)
{
	struct hrtimer_sleeper t;

	hrtimer_setup_sleeper_on_stack(&t, clockid, mode);
	// Not built yet: the task's timer slack (timer_slack_ns); sleeps get no slack.
	hrtimer_set_expires_range_ns(&t.timer, rqtp, 0);
	long ret = do_nanosleep(&t, mode);
	if (ret != -ERESTART_RESTARTBLOCK)
		return ret;

	// An absolute sleep restarts as it was; a relative one from where it stopped.
	if (mode == HRTIMER_MODE_ABS)
		return -ERESTARTNOHAND;
	struct restart_block *restart = current_restart_block();
	if (restart) {
		restart->fn = hrtimer_nanosleep_restart;
		restart->nanosleep.clockid = t.timer.base->clockid;
		restart->nanosleep.expires = hrtimer_get_expires(&t.timer);
	}
	return ret;
}
