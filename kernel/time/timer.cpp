// The timer wheel: per-CPU wheels of 8 levels of 64 buckets whose granularity grows 8-fold per
// level, so insertion and removal are constant time and a timer never fires early. Also the
// per-jiffy hook of the tick and the rounding of timeouts to whole seconds.
#include <zorvo/init.h>
#include <zorvo/timer.h>
#include <zorvo/irq_work.h>
#include <zorvo/jiffies.h>
#include <zorvo/sched.h>
#include <zorvo/interrupt.h>
#include <zorvo/hrtimer.h>
#include <zorvo/spinlock.h>
#include <zorvo/percpu.h>
#include <zorvo/smp.h>
#include <zorvo/cpumask.h>
#include <zorvo/bitops.h>
#include <zorvo/find.h>
#include <zorvo/bug.h>
#include <zorvo/printk.h>
#include <zorvo/lockdep.h>
#include <asm/special_insns.h>

// Ticks since boot; the timekeeping CPU advances it (do_timer).
volatile u64 jiffies_64 = INITIAL_JIFFIES;

/*
 * Wheel geometry. Level n holds timers 63 << 3(n-1) to (63 << 3n) - 1 jiffies away in buckets of
 * 8^n jiffies; level 0 holds those up to 62 jiffies away, one jiffy a bucket.
 */
#define LVL_CLK_SHIFT 3
#define LVL_CLK_DIV (1UL << LVL_CLK_SHIFT)
#define LVL_CLK_MASK (LVL_CLK_DIV - 1)
#define LVL_SHIFT(n) ((n) * LVL_CLK_SHIFT)
#define LVL_GRAN(n) (1UL << LVL_SHIFT(n))
#define LVL_START(n) ((LVL_SIZE - 1) << (((n) - 1) * LVL_CLK_SHIFT))
#define LVL_BITS 6
#define LVL_SIZE (1UL << LVL_BITS)
#define LVL_MASK (LVL_SIZE - 1)
#define LVL_OFFS(n) ((n) * LVL_SIZE)
#define LVL_DEPTH 8
#define WHEEL_SIZE (LVL_SIZE * LVL_DEPTH)
/* Timers further away than this are clamped to WHEEL_TIMEOUT_MAX (about 15 days). */
#define WHEEL_TIMEOUT_CUTOFF (LVL_START(LVL_DEPTH))
#define WHEEL_TIMEOUT_MAX (WHEEL_TIMEOUT_CUTOFF - LVL_GRAN(LVL_DEPTH - 1))
/* next_expiry of an empty wheel, relative to its clock. */
#define NEXT_TIMER_MAX_DELTA ((1UL << 30) - 1)

static_assert(WHEEL_TIMEOUT_CUTOFF == 0x7E00000UL && WHEEL_TIMEOUT_MAX == 0x7C00000UL);

struct timer_base {
	raw_spinlock_t lock;
	struct timer_list *running_timer; /* protected by lock */
	unsigned long clk;		  /* protected by lock: the next jiffy to process */
	unsigned long next_expiry;	  /* protected by lock; read without it by the tick */
	unsigned int cpu;
	bool next_expiry_recalc; /* protected by lock */
	bool is_idle;		 /* protected by lock */
	bool timers_pending;	 /* protected by lock */
	unsigned long pending_map[WHEEL_SIZE / (8 * sizeof(unsigned long))]; /* protected by lock */
	struct hlist_head vectors[WHEEL_SIZE];				      /* protected by lock */
} __aligned(64);

static DEFINE_PER_CPU(struct timer_base, timer_bases);

/*
 * Not built yet: the timer trace events (timer_init, timer_start, timer_cancel,
 * timer_expire_entry, timer_expire_exit); arming, cancelling and expiring are not traced.
 */

/* __mod_timer options. */
#define MOD_TIMER_PENDING_ONLY 0x01
#define MOD_TIMER_REDUCE 0x02
#define MOD_TIMER_NOTPENDING 0x04

static inline unsigned int timer_get_idx(struct timer_list *timer)
{
	return (timer->flags & TIMER_ARRAYMASK) >> TIMER_ARRAYSHIFT;
}

static inline void timer_set_idx(struct timer_list *timer, unsigned int idx)
{
	timer->flags = (timer->flags & ~TIMER_ARRAYMASK) | (idx << TIMER_ARRAYSHIFT);
}

/* The bucket of expires on level lvl: rounded up a whole granule, so never early. */
static inline unsigned int calc_index(unsigned long expires, unsigned int lvl, unsigned long *bucket_expiry)
{
	expires = (expires >> LVL_SHIFT(lvl)) + 1;
	*bucket_expiry = expires << LVL_SHIFT(lvl);
	return (unsigned int)(LVL_OFFS(lvl) + (expires & LVL_MASK));
}

static unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry)
{
	unsigned long delta = expires - clk;

	if ((long)delta < 0) {
		// Already due: the bucket the wheel processes next.
		*bucket_expiry = clk;
		return (unsigned int)(clk & LVL_MASK);
	}
	if (delta >= WHEEL_TIMEOUT_CUTOFF) {
		expires = clk + WHEEL_TIMEOUT_MAX;
		return calc_index(expires, LVL_DEPTH - 1, bucket_expiry);
	}
	unsigned int lvl = 0;
	while (lvl < LVL_DEPTH - 1 && delta >= LVL_START(lvl + 1))
		lvl++;
	return calc_index(expires, lvl, bucket_expiry);
}

static void enqueue_timer(struct timer_base *base, struct timer_list *timer, unsigned int idx,
			  unsigned long bucket_expiry)
{
	hlist_add_head(&timer->entry, base->vectors + idx);
	__set_bit(idx, base->pending_map);
	timer_set_idx(timer, idx);

	if (time_before(bucket_expiry, base->next_expiry)) {
		WRITE_ONCE(base->next_expiry, bucket_expiry);
		base->timers_pending = true;
		base->next_expiry_recalc = false;
	}
}

static void internal_add_timer(struct timer_base *base, struct timer_list *timer)
{
	unsigned long bucket_expiry;
	unsigned int idx = calc_wheel_index(timer->expires, base->clk, &bucket_expiry);
	enqueue_timer(base, timer, idx, bucket_expiry);
}

static inline void detach_timer(struct timer_list *timer, bool clear_pending)
{
	struct hlist_node *entry = &timer->entry;

	__hlist_del(entry);
	if (clear_pending)
		WRITE_ONCE(entry->pprev, nullptr);
	entry->next = (struct hlist_node *)LIST_POISON2;
}

static int detach_if_pending(struct timer_list *timer, struct timer_base *base, bool clear_pending)
{
	unsigned int idx = timer_get_idx(timer);

	if (!timer_pending(timer))
		return 0;
	// The last timer of its bucket: the bucket empties, and next_expiry may now be too early.
	if (timer->entry.pprev == &base->vectors[idx].first && !timer->entry.next) {
		__clear_bit(idx, base->pending_map);
		base->next_expiry_recalc = true;
	}
	detach_timer(timer, clear_pending);
	return 1;
}

static inline struct timer_base *get_timer_cpu_base(u32 tflags)
{
	return per_cpu_ptr(&timer_bases, tflags & TIMER_CPUMASK);
}

/* Brings the wheel's clock up to jiffies (or to its next expiry, whichever is earlier). */
static void forward_timer_base(struct timer_base *base)
{
	unsigned long jnow = jiffies;

	lockdep_assert_held(&base->lock);
	if (time_before_eq(jnow, base->clk))
		return;
	if (time_after(base->next_expiry, jnow)) {
		base->clk = jnow;
	} else {
		if (WARN_ON_ONCE(time_before(base->next_expiry, base->clk)))
			return;
		base->clk = base->next_expiry;
	}
}

/* Locks the wheel holding timer; waits out a move between wheels. */
static struct timer_base *lock_timer_base(struct timer_list *timer, unsigned long *flags)
{
	for (;;) {
		u32 tf = READ_ONCE(timer->flags);

		if (!(tf & TIMER_MIGRATING)) {
			struct timer_base *base = get_timer_cpu_base(tf);
			*flags = _raw_spin_lock_irqsave(&base->lock);
			if (READ_ONCE(timer->flags) == tf)
				return base;
			raw_spin_unlock_irqrestore(&base->lock, *flags);
		}
		cpu_relax();
	}
}

static int __mod_timer(struct timer_list *timer, unsigned long expires, unsigned int options)
{
	unsigned long clk = 0, flags, bucket_expiry = 0;
	struct timer_base *base, *new_base;
	unsigned int idx = ~0U;
	int ret = 0;

	if (!(options & MOD_TIMER_NOTPENDING) && timer_pending(timer)) {
		// Unchanged expiry: nothing to do, and no lock to take.
		long diff = (long)(timer->expires - expires);
		if (!diff)
			return 1;
		if ((options & MOD_TIMER_REDUCE) && diff <= 0)
			return 1;

		base = lock_timer_base(timer, &flags);
		if (!timer->function)
			goto out_unlock;
		forward_timer_base(base);

		if (timer_pending(timer) && (options & MOD_TIMER_REDUCE) && time_before_eq(timer->expires, expires)) {
			ret = 1;
			goto out_unlock;
		}
		clk = base->clk;
		idx = calc_wheel_index(expires, clk, &bucket_expiry);
		// Same bucket: the timer stays where it is, only its expiry changes.
		if (idx == timer_get_idx(timer)) {
			if (!(options & MOD_TIMER_REDUCE) || time_after(timer->expires, expires))
				timer->expires = expires;
			ret = 1;
			goto out_unlock;
		}
	} else {
		base = lock_timer_base(timer, &flags);
		if (!timer->function)
			goto out_unlock;
		forward_timer_base(base);
	}

	ret = detach_if_pending(timer, base, false);
	if (!ret && (options & MOD_TIMER_PENDING_ONLY))
		goto out_unlock;

	new_base = this_cpu_ptr(&timer_bases);
	if (base != new_base && likely(base->running_timer != timer)) {
		// Move to this CPU's wheel. While the bit is set no lock covers the timer, so
		// lock_timer_base waits for it to clear.
		timer->flags |= TIMER_MIGRATING;
		raw_spin_unlock(&base->lock);
		base = new_base;
		raw_spin_lock(&base->lock);
		WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | base->cpu);
		forward_timer_base(base);
	}

	timer->expires = expires;
	if (idx != ~0U && clk == base->clk)
		enqueue_timer(base, timer, idx, bucket_expiry);
	else
		internal_add_timer(base, timer);

out_unlock:
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

extern "C" void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
			       const char *name, void *key)
{
	(void)name;
	(void)key;
	if (WARN_ON_ONCE(flags & ~TIMER_INIT_FLAGS))
		flags &= TIMER_INIT_FLAGS;
	timer->entry.pprev = nullptr;
	timer->entry.next = nullptr;
	timer->function = func;
	timer->expires = 0;
	timer->flags = flags | (u32)raw_smp_processor_id();
}

extern "C" int mod_timer_pending(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_PENDING_ONLY);
}

extern "C" int mod_timer(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, 0);
}

extern "C" int timer_reduce(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_REDUCE);
}

extern "C" void add_timer(struct timer_list *timer)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	__mod_timer(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

extern "C" void add_timer_local(struct timer_list *timer)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	timer->flags |= TIMER_PINNED;
	__mod_timer(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

extern "C" void add_timer_global(struct timer_list *timer)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	timer->flags &= ~TIMER_PINNED;
	__mod_timer(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

extern "C" void add_timer_on(struct timer_list *timer, int cpu)
{
	struct timer_base *new_base, *base;
	unsigned long flags;

	if (WARN_ON_ONCE(timer_pending(timer) || !timer->function))
		return;

	timer->flags |= TIMER_PINNED;
	new_base = per_cpu_ptr(&timer_bases, (unsigned int)cpu);
	base = lock_timer_base(timer, &flags);
	if (!timer->function)
		goto out_unlock;
	if (base != new_base) {
		timer->flags |= TIMER_MIGRATING;
		raw_spin_unlock(&base->lock);
		base = new_base;
		raw_spin_lock(&base->lock);
		WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | (u32)cpu);
	}
	forward_timer_base(base);
	internal_add_timer(base, timer);
out_unlock:
	raw_spin_unlock_irqrestore(&base->lock, flags);
}

static int __timer_delete(struct timer_list *timer, bool shutdown)
{
	struct timer_base *base;
	unsigned long flags;
	int ret = 0;

	if (timer_pending(timer) || shutdown) {
		base = lock_timer_base(timer, &flags);
		ret = detach_if_pending(timer, base, true);
		if (shutdown)
			timer->function = nullptr;
		raw_spin_unlock_irqrestore(&base->lock, flags);
	}
	return ret;
}

extern "C" int timer_delete(struct timer_list *timer)
{
	return __timer_delete(timer, false);
}

extern "C" int timer_shutdown(struct timer_list *timer)
{
	return __timer_delete(timer, true);
}

static int __try_to_del_timer_sync(struct timer_list *timer, bool shutdown)
{
	struct timer_base *base;
	unsigned long flags;
	int ret = -1;

	base = lock_timer_base(timer, &flags);
	if (base->running_timer != timer) {
		ret = detach_if_pending(timer, base, true);
		if (shutdown)
			timer->function = nullptr;
	}
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

extern "C" int try_to_del_timer_sync(struct timer_list *timer)
{
	return __try_to_del_timer_sync(timer, false);
}

static int __timer_delete_sync(struct timer_list *timer, bool shutdown)
{
	int ret;

	// Waiting in a hard interrupt for a callback the interrupt itself may have cut into never
	// ends; only callbacks that run with interrupts off cannot be cut into.
	WARN_ON(in_hardirq() && !(timer->flags & TIMER_IRQSAFE));
	do {
		ret = __try_to_del_timer_sync(timer, shutdown);
		if (unlikely(ret < 0))
			cpu_relax();
	} while (ret < 0);
	return ret;
}

extern "C" int timer_delete_sync(struct timer_list *timer)
{
	return __timer_delete_sync(timer, false);
}

extern "C" int timer_shutdown_sync(struct timer_list *timer)
{
	return __timer_delete_sync(timer, true);
}

static void call_timer_fn(struct timer_list *timer, void (*fn)(struct timer_list *))
{
	int count = preempt_count();

	fn(timer);
	int now = preempt_count();
	if (unlikely(count != now)) {
		WARN_ONCE(1, "timer: %pS preempt leak: %08x -> %08x\n", (void *)fn, (unsigned int)count,
			  (unsigned int)now);
		// Restore the count, keeping the live need-resched bit.
		preempt_count_set((preempt_count_raw() & PREEMPT_NEED_RESCHED) | (unsigned int)count);
	}
}

static void expire_timers(struct timer_base *base, struct hlist_head *head)
{
	while (!hlist_empty(head)) {
		struct timer_list *timer = hlist_entry(head->first, struct timer_list, entry);

		base->running_timer = timer;
		detach_timer(timer, true);

		void (*fn)(struct timer_list *) = timer->function;
		if (WARN_ON_ONCE(!fn)) {
			base->running_timer = nullptr;
			continue;
		}
		if (timer->flags & TIMER_IRQSAFE) {
			raw_spin_unlock(&base->lock);
			call_timer_fn(timer, fn);
			raw_spin_lock(&base->lock);
		} else {
			raw_spin_unlock_irq(&base->lock);
			call_timer_fn(timer, fn);
			raw_spin_lock_irq(&base->lock);
		}
		base->running_timer = nullptr;
	}
}

/* Moves the due buckets of every level whose clock ticked to heads; returns how many. */
static int collect_expired_timers(struct timer_base *base, struct hlist_head *heads)
{
	unsigned long clk = base->clk = base->next_expiry;
	int levels = 0;

	for (unsigned int i = 0; i < LVL_DEPTH; i++) {
		unsigned int idx = (unsigned int)((clk & LVL_MASK) + i * LVL_SIZE);

		if (__test_and_clear_bit(idx, base->pending_map)) {
			hlist_move_list(base->vectors + idx, heads++);
			levels++;
		}
		// A higher level is due only when this level's clock wrapped to a multiple of 8.
		if (clk & LVL_CLK_MASK)
			break;
		clk >>= LVL_CLK_SHIFT;
	}
	return levels;
}

/* Distance from clk to the first pending bucket of the level at offset, wrapping once; or -1. */
static int next_pending_bucket(struct timer_base *base, unsigned int offset, unsigned int clk)
{
	unsigned int pos, start = offset + clk;
	unsigned int end = offset + LVL_SIZE;

	pos = (unsigned int)find_next_bit(base->pending_map, end, start);
	if (pos < end)
		return (int)(pos - start);
	pos = (unsigned int)find_next_bit(base->pending_map, start, offset);
	return pos < start ? (int)(pos + LVL_SIZE - start) : -1;
}

/* Finds the earliest bucket expiry of the wheel, at most two bit searches per level. */
static void timer_recalc_next_expiry(struct timer_base *base)
{
	unsigned long clk = base->clk;
	unsigned long next = clk + NEXT_TIMER_MAX_DELTA;
	unsigned int offset = 0;

	for (unsigned int lvl = 0; lvl < LVL_DEPTH; lvl++, offset += LVL_SIZE) {
		int pos = next_pending_bucket(base, offset, (unsigned int)(clk & LVL_MASK));
		unsigned long lvl_clk = clk & LVL_CLK_MASK;

		if (pos >= 0) {
			unsigned long tmp = (clk + (unsigned long)pos) << LVL_SHIFT(lvl);
			if (time_before(tmp, next))
				next = tmp;
			// Found before this level's clock wraps to the next level's granule: nothing
			// in the higher levels can be earlier.
			if ((unsigned long)pos <= ((LVL_CLK_DIV - lvl_clk) & LVL_CLK_MASK))
				break;
		}
		clk >>= LVL_CLK_SHIFT;
		clk += lvl_clk ? 1 : 0;
	}

	WRITE_ONCE(base->next_expiry, next);
	base->next_expiry_recalc = false;
	base->timers_pending = !(next == base->clk + NEXT_TIMER_MAX_DELTA);
}

static void __run_timers(struct timer_base *base)
{
	struct hlist_head heads[LVL_DEPTH];

	lockdep_assert_held(&base->lock);
	if (base->running_timer)
		return;

	while (time_after_eq(jiffies, base->clk) && time_after_eq(jiffies, base->next_expiry)) {
		int levels = collect_expired_timers(base, heads);

		WARN_ON_ONCE(!levels && !base->next_expiry_recalc && base->timers_pending);
		// Timers re-armed for this jiffy by their callbacks go to the next one.
		base->clk++;
		timer_recalc_next_expiry(base);

		while (levels--)
			expire_timers(base, heads + levels);
	}
}

extern "C" void run_timer_softirq(void)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases);

	if (time_before(jiffies, READ_ONCE(base->next_expiry)))
		return;
	raw_spin_lock_irq(&base->lock);
	__run_timers(base);
	raw_spin_unlock_irq(&base->lock);
}

/* Raises the TIMER softirq when a bucket of this CPU's wheel is due. */
static void run_local_timers(void)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases);

	hrtimer_run_queues();
	if (time_after_eq(jiffies, READ_ONCE(base->next_expiry)))
		raise_softirq(TIMER_SOFTIRQ);
}

extern "C" void update_process_times(int user_tick)
{
	(void)user_tick;
	// Not built yet: CPU-time accounting of the tick to the current task (account_process_tick).
	run_local_timers();
	// Not built yet: RCU's per-tick check (rcu_sched_clock_irq); RCU has no grace periods yet.
	if (in_hardirq())
		irq_work_tick();
	sched_tick();
	// Not built yet: POSIX CPU-time timers (run_posix_cpu_timers).
}

/*
 * Rounding to whole seconds, so that timers which need no precision fire together and the CPU
 * wakes less often. Each CPU is skewed by 3 jiffies so they do not all fire in the same tick.
 */
static unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	unsigned long skew = 3UL * (unsigned long)cpu;

	j += skew;
	unsigned long rem = j % HZ;
	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= skew;

	return time_is_after_jiffies(j) ? j : original;
}

extern "C" unsigned long __round_jiffies(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, false);
}

extern "C" unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;
	return round_jiffies_common(j + j0, cpu, false) - j0;
}

extern "C" unsigned long round_jiffies(unsigned long j)
{
	return round_jiffies_common(j, (int)raw_smp_processor_id(), false);
}

extern "C" unsigned long round_jiffies_relative(unsigned long j)
{
	return __round_jiffies_relative(j, (int)raw_smp_processor_id());
}

extern "C" unsigned long __round_jiffies_up(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, true);
}

extern "C" unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;
	return round_jiffies_common(j + j0, cpu, true) - j0;
}

extern "C" unsigned long round_jiffies_up(unsigned long j)
{
	return round_jiffies_common(j, (int)raw_smp_processor_id(), true);
}

extern "C" unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, (int)raw_smp_processor_id());
}

extern "C" int timers_prepare_cpu(unsigned int cpu)
{
	struct timer_base *base = per_cpu_ptr(&timer_bases, cpu);

	base->clk = jiffies;
	base->next_expiry = base->clk + NEXT_TIMER_MAX_DELTA;
	base->next_expiry_recalc = false;
	base->timers_pending = false;
	base->is_idle = false;
	return 0;
}

extern "C" int timers_dead_cpu(unsigned int cpu)
{
	struct timer_base *old_base = per_cpu_ptr(&timer_bases, cpu);
	struct timer_base *new_base = this_cpu_ptr(&timer_bases);

	raw_spin_lock_irq(&new_base->lock);
	raw_spin_lock(&old_base->lock);
	forward_timer_base(new_base);

	WARN_ON_ONCE(old_base->running_timer);
	old_base->running_timer = nullptr;

	for (unsigned int i = 0; i < WHEEL_SIZE; i++) {
		struct hlist_head *head = old_base->vectors + i;
		while (!hlist_empty(head)) {
			struct timer_list *timer = hlist_entry(head->first, struct timer_list, entry);
			detach_timer(timer, false);
			timer->flags = (timer->flags & ~TIMER_BASEMASK) | new_base->cpu;
			internal_add_timer(new_base, timer);
		}
	}
	bitmap_zero(old_base->pending_map, WHEEL_SIZE);
	old_base->timers_pending = false;
	old_base->next_expiry = old_base->clk + NEXT_TIMER_MAX_DELTA;

	raw_spin_unlock(&old_base->lock);
	raw_spin_unlock_irq(&new_base->lock);
	return 0;
}

static void __init init_timer_cpu(unsigned int cpu)
{
	struct timer_base *base = per_cpu_ptr(&timer_bases, cpu);

	base->cpu = cpu;
	raw_spin_lock_init(&base->lock);
	base->clk = jiffies;
	base->next_expiry = base->clk + NEXT_TIMER_MAX_DELTA;
}

extern "C" void __init init_timers(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		init_timer_cpu(cpu);
	// Not built yet: the task work that runs POSIX CPU-time timers (posix_cputimers_init_work).
	// Not built yet: CPU hot-plug states; timers_prepare_cpu and timers_dead_cpu are not
	// registered, and only the boot CPU's wheel is used.
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}
