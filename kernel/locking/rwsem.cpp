// Read-write semaphores. Readers are granted in batches by the waker, writers take the lock
// themselves after being woken; a waiter that has waited a tick can stop lock stealing by asking
// for a hand-off.
#include <zorvo/rwsem.h>
#include <zorvo/bug.h>
#include <zorvo/jiffies.h>
#include <zorvo/lockdep.h>
#include <zorvo/sched.h>
#include <zorvo/sched/clock.h>
#include <zorvo/sched/signal.h>
#include <zorvo/sched/wake_q.h>
#include <zorvo/spinlock.h>
#include <trace/events/lock.h>
#include <asm/special_insns.h>
#include "lock_owner.h"

// What a spinning writer sees in owner.
enum owner_state {
	OWNER_NULL = 1,
	OWNER_WRITER = 2,
	OWNER_READER = 4,
	OWNER_NONSPINNABLE = 8,
};
#define OWNER_SPINNABLE (OWNER_NULL | OWNER_WRITER | OWNER_READER)

static inline long count_read(struct rw_semaphore *sem) { return atomic_long_read(&sem->count); }
static inline long count_add_return(struct rw_semaphore *sem, long v) { return atomic_long_add_return(v, &sem->count); }
static inline long count_fetch_add(struct rw_semaphore *sem, long v) { return atomic_long_fetch_add(v, &sem->count); }
static inline bool count_cmpxchg(struct rw_semaphore *sem, long *old, long new_)
{
	return atomic_long_try_cmpxchg_acquire(&sem->count, old, new_);
}

static inline long owner_read(struct rw_semaphore *sem) { return atomic_long_read(&sem->owner); }
static inline void owner_set(struct rw_semaphore *sem, long v) { atomic_long_set(&sem->owner, v); }
static inline struct task_struct *owner_task(long owner)
{
	return (struct task_struct *)(owner & ~RWS_OWNER_FLAGS_MASK);
}

static inline void rwsem_set_owner(struct rw_semaphore *sem) { owner_set(sem, (long)current); }
static inline void rwsem_clear_owner(struct rw_semaphore *sem) { owner_set(sem, 0); }

// One plain store; keeps the no-spin flag.
static inline void __rwsem_set_reader_owned(struct rw_semaphore *sem, struct task_struct *owner)
{
	long v = (long)owner | RWS_OWNER_READER | (owner_read(sem) & RWS_OWNER_NOSPIN);
	owner_set(sem, v);
}
static inline void rwsem_set_reader_owned(struct rw_semaphore *sem) { __rwsem_set_reader_owned(sem, current); }

static inline bool is_rwsem_reader_owned(struct rw_semaphore *sem) { return owner_read(sem) & RWS_OWNER_READER; }

// Turn spinning off, but only while readers own it (a writer's owner value is left alone).
static inline void rwsem_set_nonspinnable(struct rw_semaphore *sem)
{
	long owner = owner_read(sem);
	do {
		if (!(owner & RWS_OWNER_READER))
			return;
		if (owner & RWS_OWNER_NOSPIN)
			return;
	} while (!atomic_long_try_cmpxchg(&sem->owner, &owner, owner | RWS_OWNER_NOSPIN));
}

static inline void clear_nonspinnable(struct rw_semaphore *sem)
{
	if (unlikely(owner_read(sem) & RWS_OWNER_NOSPIN))
		atomic_long_andnot(RWS_OWNER_NOSPIN, &sem->owner);
}

static inline bool rt_or_dl_current(void) { return current->prio < MAX_RT_PRIO; }

extern "C" void __init_rwsem(struct rw_semaphore *sem, const char *name, void *key)
{
	(void)name;
	(void)key;
	atomic_long_set(&sem->count, 0);
	owner_set(sem, 0);
	osq_lock_init(&sem->osq);
	raw_spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->wait_list);
}

#define rwsem_first_waiter(sem) list_first_entry(&(sem)->wait_list, struct rwsem_waiter, list)

/*
 * Grant the lock to readers at the front of the queue, or queue the first writer for a wake-up.
 * Called with wait_lock held and the list not empty.
 */
static void rwsem_mark_wake(struct rw_semaphore *sem, enum rwsem_wake_type wake_type, struct wake_q_head *wake_q)
{
	struct rwsem_waiter *waiter, *tmp;
	long oldcount, woken = 0, adjustment = 0;
	LIST_HEAD(wlist);

	lockdep_assert_held(&sem->wait_lock);
	waiter = rwsem_first_waiter(sem);
	if (waiter->type == RWSEM_WAITING_FOR_WRITE) {
		// A writer is only woken, never granted: it takes the lock itself.
		if (wake_type == RWSEM_WAKE_ANY)
			wake_q_add(wake_q, waiter->task);
		return;
	}

	// Readers overflowed: nobody is granted until the count comes down.
	if (unlikely(count_read(sem) < 0))
		return;

	if (wake_type != RWSEM_WAKE_READ_OWNED) {
		struct task_struct *owner;

		adjustment = RWS_READER_UNIT;
		oldcount = count_fetch_add(sem, adjustment);
		if (unlikely(oldcount & RWS_WRITER)) {
			// A writer stole it meanwhile. A reader that has waited long enough asks for a
			// hand-off, so that stealing stops.
			if (time_after(jiffies, waiter->timeout)) {
				if (!(oldcount & RWS_HANDOFF)) {
					adjustment -= RWS_HANDOFF;
				}
				waiter->handoff_set = true;
			}
			count_add_return(sem, -adjustment);
			return;
		}
		owner = waiter->task;
		__rwsem_set_reader_owned(sem, owner);
	}

	// Move every reader (up to the batch limit) off the queue, writers stay in place.
	list_for_each_entry_safe(waiter, tmp, &sem->wait_list, list) {
		if (waiter->type == RWSEM_WAITING_FOR_WRITE)
			continue;
		woken++;
		list_move_tail(&waiter->list, &wlist);
		if (unlikely(woken >= RWS_MAX_READER_WAKEUPS))
			break;
	}

	adjustment = woken * RWS_READER_UNIT - adjustment;
	oldcount = count_read(sem);
	if (list_empty(&sem->wait_list)) {
		adjustment -= RWS_WAITERS;
		if (oldcount & RWS_HANDOFF)
			adjustment -= RWS_HANDOFF;
	} else if (woken) {
		// The reader batch granted ends any hand-off request.
		if (oldcount & RWS_HANDOFF)
			adjustment -= RWS_HANDOFF;
	}
	if (adjustment)
		count_add_return(sem, adjustment);

	// The units are in the count before anyone is told: a reader that finishes at once cannot
	// take it below zero.
	list_for_each_entry_safe(waiter, tmp, &wlist, list) {
		struct task_struct *tsk = waiter->task;
		get_task_struct(tsk);
		// The grant: once task is null the waiter may return and its frame go.
		__atomic_store_n(&waiter->task, nullptr, __ATOMIC_RELEASE);
		wake_q_add_safe(wake_q, tsk);
	}
}

// After queueing: let whoever can now run go, given the count just seen.
static void rwsem_cond_wake_waiter(struct rw_semaphore *sem, long count, struct wake_q_head *wake_q)
{
	if (count & RWS_WRITER)
		return;
	if (count & RWS_READER_MASK) {
		rwsem_mark_wake(sem, RWSEM_WAKE_READERS, wake_q);
	} else {
		clear_nonspinnable(sem);
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, wake_q);
	}
}

// A waiter leaving without the lock (signal): fix the flags or pass the wake-up on.
static void rwsem_del_wake_waiter(struct rw_semaphore *sem, struct rwsem_waiter *waiter, struct wake_q_head *wake_q)
{
	lockdep_assert_held(&sem->wait_lock);
	bool first = rwsem_first_waiter(sem) == waiter;

	list_del(&waiter->list);
	if (list_empty(&sem->wait_list))
		atomic_long_andnot(RWS_HANDOFF | RWS_WAITERS, &sem->count);
	else if (first)
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, wake_q);
}

static int rwsem_down_read_slowpath(struct rw_semaphore *sem, long count, unsigned int state)
{
	long adjustment = -RWS_READER_UNIT;
	long rcnt = count >> RWS_READER_SHIFT;
	struct rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	// While several readers clearly own it, queue: a sleeping writer is not starved.
	if (!(is_rwsem_reader_owned(sem) && rcnt > 1) && !(count & (RWS_WRITER | RWS_HANDOFF))) {
		// Steal: our unit is already in the count.
		rwsem_set_reader_owned(sem);
		if (rcnt == 1 && (count & RWS_WAITERS)) {
			raw_spin_lock_irq(&sem->wait_lock);
			if (!list_empty(&sem->wait_list))
				rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
			raw_spin_unlock_irq(&sem->wait_lock);
			wake_up_q(&wake_q);
		}
		return 0;
	}

	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_READ;
	waiter.timeout = jiffies + RWS_WAIT_TIMEOUT;
	waiter.handoff_set = false;

	raw_spin_lock_irq(&sem->wait_lock);
	if (list_empty(&sem->wait_list)) {
		// Nobody waits and no writer holds it: keep our unit, the lock is ours.
		if (!(count_read(sem) & RWS_WRITER)) {
			raw_spin_unlock_irq(&sem->wait_lock);
			rwsem_set_reader_owned(sem);
			return 0;
		}
		adjustment += RWS_WAITERS;
	}
	list_add_tail(&waiter.list, &sem->wait_list);
	count = count_add_return(sem, adjustment);
	rwsem_cond_wake_waiter(sem, count, &wake_q);
	raw_spin_unlock_irq(&sem->wait_lock);
	if (!wake_q_empty(&wake_q))
		wake_up_q(&wake_q);
	trace_contention_begin(sem, CONTENTION_READ);

	for (;;) {
		set_current_state(state);
		if (!__atomic_load_n(&waiter.task, __ATOMIC_ACQUIRE))
			break;
		if (signal_pending_state(state, current)) {
			raw_spin_lock_irq(&sem->wait_lock);
			if (waiter.task) {
				DEFINE_WAKE_Q(wake_q2);
				rwsem_del_wake_waiter(sem, &waiter, &wake_q2);
				raw_spin_unlock_irq(&sem->wait_lock);
				if (!wake_q_empty(&wake_q2))
					wake_up_q(&wake_q2);
				__set_current_state(TS_RUNNING);
				trace_contention_end(sem, -EINTR);
				return -EINTR;
			}
			// Granted after all: the grant wins over the signal.
			raw_spin_unlock_irq(&sem->wait_lock);
			break;
		}
		schedule_preempt_disabled();
	}
	__set_current_state(TS_RUNNING);
	trace_contention_end(sem, 0);
	return 0;
}

static inline int __down_read_common(struct rw_semaphore *sem, unsigned int state)
{
	long count;
	int ret = 0;

	preempt_disable();
	count = count_add_return(sem, RWS_READER_UNIT);
	if (unlikely(count < 0)) {
		WARN_ONCE(1, "rwsem: reader count overflow\n");
		rwsem_set_nonspinnable(sem);
	}
	if (likely(!(count & RWS_READ_FAILED_MASK)))
		rwsem_set_reader_owned(sem);
	else
		ret = rwsem_down_read_slowpath(sem, count, state);
	preempt_enable();
	return ret;
}

extern "C" void down_read(struct rw_semaphore *sem)
{
	might_sleep();
	__down_read_common(sem, TS_UNINTERRUPTIBLE);
}

extern "C" int down_read_interruptible(struct rw_semaphore *sem)
{
	might_sleep();
	return __down_read_common(sem, TS_INTERRUPTIBLE);
}

extern "C" int down_read_killable(struct rw_semaphore *sem)
{
	might_sleep();
	return __down_read_common(sem, TS_KILLABLE);
}

extern "C" int down_read_trylock(struct rw_semaphore *sem)
{
	long count = count_read(sem);

	while (!(count & RWS_READ_FAILED_MASK)) {
		if (count_cmpxchg(sem, &count, count + RWS_READER_UNIT)) {
			rwsem_set_reader_owned(sem);
			return 1;
		}
	}
	return 0;
}

// The state the owner word shows a spinner.
static enum owner_state rwsem_owner_state(long owner)
{
	if (owner & RWS_OWNER_NOSPIN)
		return OWNER_NONSPINNABLE;
	if (owner & RWS_OWNER_READER)
		return OWNER_READER;
	return owner_task(owner) ? OWNER_WRITER : OWNER_NULL;
}

// Spin while a writer that is running holds it; returns what the owner became.
static enum owner_state rwsem_spin_on_owner(struct rw_semaphore *sem)
{
	long owner = owner_read(sem);
	enum owner_state state = rwsem_owner_state(owner);

	if (state != OWNER_WRITER)
		return state;
	struct task_struct *tsk = owner_task(owner);
	for (;;) {
		long new_ = owner_read(sem);
		if (new_ != owner)
			return rwsem_owner_state(new_);
		// The owner's record is read without a reference while it still owns the lock and
		// we spin with preemption off.
		if (need_resched() || !owner_on_cpu(tsk))
			return OWNER_NONSPINNABLE;
		cpu_relax();
	}
}

// Writer's attempt without queueing: free and no hand-off requested.
static bool rwsem_try_write_lock_unqueued(struct rw_semaphore *sem)
{
	long count = count_read(sem);

	while (!(count & (RWS_LOCK_MASK | RWS_HANDOFF))) {
		if (count_cmpxchg(sem, &count, count | RWS_WRITER)) {
			rwsem_set_owner(sem);
			return true;
		}
	}
	return false;
}

static bool rwsem_can_spin_on_owner(struct rw_semaphore *sem)
{
	if (need_resched())
		return false;
	long owner = owner_read(sem);
	if (owner & RWS_OWNER_NOSPIN)
		return false;
	struct task_struct *tsk = owner_task(owner);
	return !tsk || (owner & RWS_OWNER_READER) || owner_on_cpu(tsk);
}

/*
 * The clock stands still until a clock source is calibrated (and without a tick), so the reader
 * spin is also cut off after this many polls, about what the longest spin (25 us) would take.
 */
#define RWS_READER_SPIN_MAX_POLLS 4096

// Time a writer may spin on readers: (20 + readers, at most 30) half-microseconds.
static u64 rwsem_rspin_threshold(struct rw_semaphore *sem)
{
	long readers = count_read(sem) >> RWS_READER_SHIFT;
	if (readers > 30)
		readers = 30;
	return sched_clock() + (u64)(20 + readers) * 500;
}

static bool rwsem_optimistic_spin(struct rw_semaphore *sem)
{
	bool taken = false;
	enum owner_state prev_owner_state = OWNER_NULL;
	int loop = 0;
	u64 rspin_threshold = 0;

	if (!osq_lock(&sem->osq))
		return false;
	for (;;) {
		enum owner_state owner_state = rwsem_spin_on_owner(sem);
		if (!(owner_state & OWNER_SPINNABLE))
			break;
		if (rwsem_try_write_lock_unqueued(sem)) {
			taken = true;
			break;
		}
		if (owner_state == OWNER_READER) {
			// Readers do not tell us when they leave: spin on them for a bounded time only,
			// and turn spinning off for good on this semaphore when that runs out.
			if (prev_owner_state != OWNER_READER) {
				if (owner_read(sem) & RWS_OWNER_NOSPIN)
					break;
				rspin_threshold = rwsem_rspin_threshold(sem);
				loop = 0;
			} else if (!(++loop & 0xf) && (sched_clock() > rspin_threshold || loop >= RWS_READER_SPIN_MAX_POLLS)) {
				rwsem_set_nonspinnable(sem);
				break;
			}
		}
		if (owner_state != OWNER_WRITER) {
			if (need_resched())
				break;
			// A real-time task spinning on a lock nobody runs with could starve the owner.
			if (rt_or_dl_current() && prev_owner_state != OWNER_WRITER)
				break;
		}
		prev_owner_state = owner_state;
		cpu_relax();
	}
	osq_unlock(&sem->osq);
	return taken;
}

/*
 * The queued writer's attempt, with wait_lock held. Sets RWS_HANDOFF instead when it has waited
 * long enough (at once for a real-time writer) and the lock is held.
 */
static bool rwsem_try_write_lock(struct rw_semaphore *sem, struct rwsem_waiter *waiter)
{
	struct rwsem_waiter *first = rwsem_first_waiter(sem);
	long count, new_;

	lockdep_assert_held(&sem->wait_lock);
	count = count_read(sem);
	do {
		bool has_handoff = count & RWS_HANDOFF;

		if (has_handoff) {
			// Reserved for the first waiter that asked for it.
			if (first->handoff_set && first != waiter)
				return false;
		}
		new_ = count;
		if (count & RWS_LOCK_MASK) {
			if (has_handoff || (!rt_or_dl_current() && !time_after(jiffies, waiter->timeout)))
				return false;
			new_ |= RWS_HANDOFF;
		} else {
			new_ |= RWS_WRITER;
			new_ &= ~RWS_HANDOFF;
			if (list_is_singular(&sem->wait_list))
				new_ &= ~RWS_WAITERS;
		}
	} while (!count_cmpxchg(sem, &count, new_));

	if (new_ & RWS_HANDOFF) {
		first->handoff_set = true;
		return false;
	}
	list_del(&waiter->list);
	rwsem_set_owner(sem);
	return true;
}

static int rwsem_down_write_slowpath(struct rw_semaphore *sem, unsigned int state)
{
	struct rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	if (rwsem_can_spin_on_owner(sem) && rwsem_optimistic_spin(sem))
		return 0;

	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_WRITE;
	waiter.timeout = jiffies + RWS_WAIT_TIMEOUT;
	waiter.handoff_set = false;

	raw_spin_lock_irq(&sem->wait_lock);
	list_add_tail(&waiter.list, &sem->wait_list);
	if (rwsem_first_waiter(sem) != &waiter) {
		rwsem_cond_wake_waiter(sem, count_read(sem), &wake_q);
		if (!wake_q_empty(&wake_q)) {
			// Wake-ups go out without wait_lock held.
			raw_spin_unlock_irq(&sem->wait_lock);
			wake_up_q(&wake_q);
			wake_q_init(&wake_q);
			raw_spin_lock_irq(&sem->wait_lock);
		}
	} else {
		atomic_long_or(RWS_WAITERS, &sem->count);
	}

	set_current_state(state);
	trace_contention_begin(sem, CONTENTION_WRITE);
	for (;;) {
		if (rwsem_try_write_lock(sem, &waiter))
			break;
		raw_spin_unlock_irq(&sem->wait_lock);
		if (signal_pending_state(state, current)) {
			__set_current_state(TS_RUNNING);
			raw_spin_lock_irq(&sem->wait_lock);
			rwsem_del_wake_waiter(sem, &waiter, &wake_q);
			raw_spin_unlock_irq(&sem->wait_lock);
			if (!wake_q_empty(&wake_q))
				wake_up_q(&wake_q);
			trace_contention_end(sem, -EINTR);
			return -EINTR;
		}
		// The hand-off is ours once the owner leaves: spin on it rather than sleep.
		if (waiter.handoff_set) {
			if (rwsem_spin_on_owner(sem) == OWNER_NULL)
				goto trylock_again;
		}
		schedule_preempt_disabled();
		set_current_state(state);
trylock_again:
		raw_spin_lock_irq(&sem->wait_lock);
	}
	__set_current_state(TS_RUNNING);
	raw_spin_unlock_irq(&sem->wait_lock);
	trace_contention_end(sem, 0);
	return 0;
}

static inline int __down_write_common(struct rw_semaphore *sem, unsigned int state)
{
	long zero = 0;
	int ret = 0;

	preempt_disable();
	if (likely(count_cmpxchg(sem, &zero, RWS_WRITER)))
		rwsem_set_owner(sem);
	else
		ret = rwsem_down_write_slowpath(sem, state);
	preempt_enable();
	return ret;
}

extern "C" void down_write(struct rw_semaphore *sem)
{
	might_sleep();
	__down_write_common(sem, TS_UNINTERRUPTIBLE);
}

extern "C" int down_write_killable(struct rw_semaphore *sem)
{
	might_sleep();
	return __down_write_common(sem, TS_KILLABLE);
}

extern "C" int down_write_trylock(struct rw_semaphore *sem)
{
	long zero = 0;

	if (count_cmpxchg(sem, &zero, RWS_WRITER)) {
		rwsem_set_owner(sem);
		return 1;
	}
	return 0;
}

extern "C" void rwsem_wake(struct rw_semaphore *sem)
{
	DEFINE_WAKE_Q(wake_q);
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	wake_up_q(&wake_q);
}

extern "C" void up_read(struct rw_semaphore *sem)
{
	preempt_disable();
	long count = count_add_return(sem, -RWS_READER_UNIT);
	// No holder left and waiters present (the hand-off bit does not matter here).
	if (unlikely((count & (RWS_LOCK_MASK | RWS_WAITERS)) == RWS_WAITERS)) {
		clear_nonspinnable(sem);
		rwsem_wake(sem);
	}
	preempt_enable();
}

extern "C" void up_write(struct rw_semaphore *sem)
{
	preempt_disable();
	rwsem_clear_owner(sem);
	long old = count_fetch_add(sem, -RWS_WRITER);
	if (unlikely(old & RWS_WAITERS))
		rwsem_wake(sem);
	preempt_enable();
}

extern "C" void downgrade_write(struct rw_semaphore *sem)
{
	DEFINE_WAKE_Q(wake_q);

	preempt_disable();
	long old = count_fetch_add(sem, -RWS_WRITER + RWS_READER_UNIT);
	rwsem_set_reader_owned(sem);
	if (old & RWS_WAITERS) {
		raw_spin_lock_irq(&sem->wait_lock);
		if (!list_empty(&sem->wait_list))
			rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
		raw_spin_unlock_irq(&sem->wait_lock);
		wake_up_q(&wake_q);
	}
	preempt_enable();
}
