// Mutexes: one compare-and-swap each way when uncontended; a contended locker spins on a running
// owner, then sleeps first come first served, and a first waiter that keeps losing the lock asks
// for it to be handed over.
#include <zorvo/mutex.h>
#include <zorvo/bug.h>
#include <zorvo/lockdep.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>
#include <zorvo/sched/wake_q.h>
#include <zorvo/spinlock.h>
#include <trace/events/lock.h>
#include <asm/special_insns.h>
#include "lock_owner.h"

static inline long owner_read(struct mutex *lock) { return atomic_long_read(&lock->owner); }

static inline struct task_struct *owner_task(long owner) { return (struct task_struct *)(owner & ~MTX_FLAGS); }

static inline bool owner_cmpxchg_acquire(struct mutex *lock, long *old, long new_)
{
	return atomic_long_try_cmpxchg_acquire(&lock->owner, old, new_);
}

static inline bool owner_cmpxchg_release(struct mutex *lock, long *old, long new_)
{
	return atomic_long_try_cmpxchg_release(&lock->owner, old, new_);
}

extern "C" void __mutex_init(struct mutex *lock, const char *name, void *key)
{
	(void)name;
	(void)key;
	atomic_long_set(&lock->owner, 0);
	raw_spin_lock_init(&lock->wait_lock);
	osq_lock_init(&lock->osq);
	INIT_LIST_HEAD(&lock->wait_list);
}

/*
 * The trylock rule. With `handoff` the first waiter asks for the lock instead of failing when it
 * is held. Returns null when the lock is now ours, else the owner seen (or a non-null marker when
 * the only change was the hand-off request or a pick-up reserved for another task).
 */
static struct task_struct *__mutex_trylock_common(struct mutex *lock, bool handoff)
{
	long owner = owner_read(lock);
	long curr = (long)current;

	for (;;) {
		long flags = owner & MTX_FLAGS;
		long task = owner & ~MTX_FLAGS;
		long new_;

		if (task) {
			if (flags & MTX_PICKUP) {
				if (task != curr)
					break;
				new_ = curr | (flags & ~MTX_PICKUP);
			} else if (handoff) {
				if (flags & MTX_HANDOFF)
					break;
				new_ = owner | MTX_HANDOFF;
			} else {
				break;
			}
		} else {
			new_ = owner | curr;
		}
		if (owner_cmpxchg_acquire(lock, &owner, new_)) {
			if ((new_ & ~MTX_FLAGS) == curr)
				return nullptr;
			return owner_task(new_);
		}
	}
	return owner_task(owner);
}

static inline bool __mutex_trylock_or_handoff(struct mutex *lock, bool handoff)
{
	return !__mutex_trylock_common(lock, handoff);
}

static inline bool __mutex_trylock(struct mutex *lock) { return !__mutex_trylock_common(lock, false); }

static inline bool __mutex_trylock_fast(struct mutex *lock)
{
	long zero = 0;
	return owner_cmpxchg_acquire(lock, &zero, (long)current);
}

static inline bool __mutex_unlock_fast(struct mutex *lock)
{
	long curr = (long)current;
	return owner_cmpxchg_release(lock, &curr, 0);
}

static inline bool __mutex_waiter_is_first(struct mutex *lock, struct mutex_waiter *waiter)
{
	return list_first_entry(&lock->wait_list, struct mutex_waiter, list) == waiter;
}

static void __mutex_add_waiter(struct mutex *lock, struct mutex_waiter *waiter, struct list_head *list)
{
	lockdep_assert_held(&lock->wait_lock);
	list_add_tail(&waiter->list, list);
	if (__mutex_waiter_is_first(lock, waiter))
		atomic_long_or(MTX_WAITERS, &lock->owner);
}

static void __mutex_remove_waiter(struct mutex *lock, struct mutex_waiter *waiter)
{
	lockdep_assert_held(&lock->wait_lock);
	list_del(&waiter->list);
	// The last waiter leaving clears all three flags at once.
	if (list_empty(&lock->wait_list))
		atomic_long_andnot(MTX_FLAGS, &lock->owner);
}

/*
 * Spin while `owner` holds the lock and runs. True when the owner changed (released or handed on),
 * false when spinning should stop: the owner is off its CPU or we must reschedule.
 */
static bool mutex_spin_on_owner(struct mutex *lock, struct task_struct *owner, struct mutex_waiter *waiter)
{
	(void)waiter;
	while (__mutex_owner(lock) == owner) {
		// The owner's record is read without a reference: it cannot be freed while it still
		// owns the lock and we spin with preemption off.
		if (!owner_on_cpu(owner) || need_resched())
			return false;
		// Not built yet: wound/wait mutexes; no waiter carries an acquire context, so the
		// checks that stop a context that must back off from spinning never apply.
		cpu_relax();
	}
	return true;
}

// Whether it is worth starting to spin at all (no waiter record yet).
static inline bool mutex_can_spin_on_owner(struct mutex *lock)
{
	if (need_resched())
		return false;
	struct task_struct *owner = __mutex_owner(lock);
	// No owner: the lock is being released, spinning may take it.
	return !owner || owner_on_cpu(owner);
}

/*
 * Optimistic spinning. Without a waiter record it queues on the spin queue first; the first
 * waiter (waiter != null) spins directly. True when the lock was taken.
 */
static bool mutex_optimistic_spin(struct mutex *lock, struct mutex_waiter *waiter)
{
	if (!waiter) {
		if (!mutex_can_spin_on_owner(lock))
			return false;
		if (!osq_lock(&lock->osq))
			return false;
	}
	bool taken = false;
	for (;;) {
		struct task_struct *owner = __mutex_trylock_common(lock, false);
		if (!owner) {
			taken = true;
			break;
		}
		if (!mutex_spin_on_owner(lock, owner, waiter))
			break;
		cpu_relax();
	}
	if (!waiter)
		osq_unlock(&lock->osq);
	return taken;
}

// After giving up spinning: reschedule first if we were asked to.
static void mutex_spin_gave_up(void)
{
	if (need_resched()) {
		__set_current_state(TS_RUNNING);
		schedule_preempt_disabled();
	}
}

static int __mutex_lock(struct mutex *lock, unsigned int state)
{
	DEFINE_WAKE_Q(wake_q);
	struct mutex_waiter waiter;

	might_sleep();
	preempt_disable();
	trace_contention_begin(lock, CONTENTION_MUTEX | CONTENTION_SPIN);
	if (__mutex_trylock(lock) || mutex_optimistic_spin(lock, nullptr)) {
		trace_contention_end(lock, 0);
		preempt_enable();
		return 0;
	}
	mutex_spin_gave_up();

	raw_spin_lock(&lock->wait_lock);
	if (__mutex_trylock(lock))
		goto skip_wait;

	waiter.task = current;
	waiter.ww_ctx = nullptr;
	__mutex_add_waiter(lock, &waiter, &lock->wait_list);
	set_current_state(state);
	trace_contention_begin(lock, CONTENTION_MUTEX);

	for (;;) {
		// Tried before the signal test: a hand-off made to us wins over a signal.
		if (__mutex_trylock(lock))
			goto acquired;
		if (signal_pending_state(state, current)) {
			__set_current_state(TS_RUNNING);
			__mutex_remove_waiter(lock, &waiter);
			trace_contention_end(lock, -EINTR);
			raw_spin_unlock(&lock->wait_lock);
			wake_up_q(&wake_q);
			preempt_enable();
			return -EINTR;
		}
		raw_spin_unlock(&lock->wait_lock);
		// Never sleep with wake-ups still pending.
		wake_up_q(&wake_q);
		wake_q_init(&wake_q);
		schedule_preempt_disabled();

		bool first = __mutex_waiter_is_first(lock, &waiter);
		set_current_state(state);
		if (__mutex_trylock_or_handoff(lock, first))
			break;
		if (first) {
			trace_contention_begin(lock, CONTENTION_MUTEX | CONTENTION_SPIN);
			if (mutex_optimistic_spin(lock, &waiter))
				break;
			mutex_spin_gave_up();
			trace_contention_begin(lock, CONTENTION_MUTEX);
		}
		raw_spin_lock(&lock->wait_lock);
	}
	raw_spin_lock(&lock->wait_lock);
acquired:
	__set_current_state(TS_RUNNING);
	__mutex_remove_waiter(lock, &waiter);
skip_wait:
	trace_contention_end(lock, 0);
	raw_spin_unlock(&lock->wait_lock);
	wake_up_q(&wake_q);
	preempt_enable();
	return 0;
}

static noinline void __mutex_lock_slowpath(struct mutex *lock) { __mutex_lock(lock, TS_UNINTERRUPTIBLE); }

static noinline int __mutex_lock_interruptible_slowpath(struct mutex *lock)
{
	return __mutex_lock(lock, TS_INTERRUPTIBLE);
}

static noinline int __mutex_lock_killable_slowpath(struct mutex *lock) { return __mutex_lock(lock, TS_KILLABLE); }

extern "C" void mutex_lock(struct mutex *lock)
{
	might_sleep();
	if (!__mutex_trylock_fast(lock))
		__mutex_lock_slowpath(lock);
}

extern "C" int mutex_lock_interruptible(struct mutex *lock)
{
	might_sleep();
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock_interruptible_slowpath(lock);
}

extern "C" int mutex_lock_killable(struct mutex *lock)
{
	might_sleep();
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock_killable_slowpath(lock);
}

extern "C" void mutex_lock_io(struct mutex *lock)
{
	int token = io_schedule_prepare();
	mutex_lock(lock);
	io_schedule_finish(token);
}

extern "C" int mutex_trylock(struct mutex *lock) { return __mutex_trylock(lock); }

static noinline void __mutex_unlock_slowpath(struct mutex *lock)
{
	DEFINE_WAKE_Q(wake_q);
	struct task_struct *next = nullptr;
	long owner = owner_read(lock);

	// Unless a hand-off was asked for, release now: others (spinners) may take it at once.
	while (!(owner & MTX_HANDOFF)) {
		if (owner_cmpxchg_release(lock, &owner, owner & MTX_FLAGS)) {
			if (!(owner & MTX_WAITERS))
				return;
			break;
		}
	}

	raw_spin_lock(&lock->wait_lock);
	if (!list_empty(&lock->wait_list)) {
		struct mutex_waiter *waiter = list_first_entry(&lock->wait_list, struct mutex_waiter, list);
		next = waiter->task;
		wake_q_add(&wake_q, next);
	}
	if (owner & MTX_HANDOFF) {
		// Give the lock straight to the first waiter; only it may pick it up.
		owner = owner_read(lock);
		for (;;) {
			long new_ = (owner & MTX_WAITERS) | (long)next;
			if (next)
				new_ |= MTX_PICKUP;
			if (owner_cmpxchg_release(lock, &owner, new_))
				break;
		}
	}
	raw_spin_unlock(&lock->wait_lock);
	wake_up_q(&wake_q);
}

extern "C" void mutex_unlock(struct mutex *lock)
{
	if (__mutex_unlock_fast(lock))
		return;
	__mutex_unlock_slowpath(lock);
}

extern "C" int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock)
{
	// Not the last reference: drop it without the lock.
	if (atomic_add_unless(cnt, -1, 1))
		return 0;
	mutex_lock(lock);
	if (!atomic_dec_and_test(cnt)) {
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}
