// Completions: complete() counts one event and wakes the oldest waiter; the waits consume one.
#include <zorvo/completion.h>
#include <zorvo/guard.h>
#include <zorvo/lockdep.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>

static void complete_with_flags(struct completion *x, int wake_flags)
{
	raw_spin_irqsave_guard g(&x->wait.lock);
	if (x->done != COMPLETION_ALL_DONE)
		x->done++;
	swake_up_locked(&x->wait, wake_flags);
}

extern "C" void complete(struct completion *x) { complete_with_flags(x, 0); }

extern "C" void complete_on_current_cpu(struct completion *x) { complete_with_flags(x, WAKE_CURRENT_CPU); }

extern "C" void complete_all(struct completion *x)
{
	raw_spin_irqsave_guard g(&x->wait.lock);
	x->done = COMPLETION_ALL_DONE;
	swake_up_all_locked(&x->wait);
}

// Takes one event if there is one; the caller holds the lock.
static bool consume_one(struct completion *x)
{
	if (!x->done)
		return false;
	if (x->done != COMPLETION_ALL_DONE)
		x->done--;
	return true;
}

extern "C" bool try_wait_for_completion(struct completion *x)
{
	// A fast negative answer; a positive one is confirmed under the lock.
	if (!READ_ONCE(x->done))
		return false;
	raw_spin_irqsave_guard g(&x->wait.lock);
	return consume_one(x);
}

extern "C" bool completion_done(struct completion *x)
{
	if (!READ_ONCE(x->done))
		return false;
	// A complete() still running elsewhere has finished touching x once we hold its lock.
	raw_spin_irqsave_guard g(&x->wait.lock);
	return true;
}

enum class sleep_kind { plain, io };

/*
 * The common wait. Returns the time left (at least 1) when an event was consumed, 0 on time-out,
 * -ERESTARTSYS when a signal ended the wait; nothing is consumed unless an event was.
 */
static long __wait_for_common(struct completion *x, long timeout, unsigned int state, sleep_kind sleep)
{
	raw_spin_lock_irq(&x->wait.lock);
	if (!x->done) {
		struct swait_queue wait;
		init_swait_queue(&wait, current);
		do {
			if (signal_pending_state(state, current)) {
				timeout = -ERESTARTSYS;
				break;
			}
			// A waker unlinks the entry: after each wake-up it goes again to the tail.
			__prepare_to_swait(&x->wait, &wait);
			// A plain store: complete() takes the same lock, which orders the two.
			__set_current_state(state);
			raw_spin_unlock_irq(&x->wait.lock);
			if (sleep == sleep_kind::io)
				timeout = io_schedule_timeout(timeout);
			else if (timeout == MAX_SCHEDULE_TIMEOUT)
				schedule(); // what schedule_timeout does for an unbounded wait, without the call
			else
				timeout = schedule_timeout(timeout);
			raw_spin_lock_irq(&x->wait.lock);
		} while (!x->done && timeout);
		__finish_swait(&x->wait, &wait);
		if (!x->done) {
			raw_spin_unlock_irq(&x->wait.lock);
			return timeout;
		}
	}
	consume_one(x);
	raw_spin_unlock_irq(&x->wait.lock);
	// An event that arrives just as the time runs out still counts as success.
	return timeout ? timeout : 1;
}

extern "C" void wait_for_completion(struct completion *x)
{
	__wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TS_UNINTERRUPTIBLE, sleep_kind::plain);
}

extern "C" void wait_for_completion_io(struct completion *x)
{
	__wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TS_UNINTERRUPTIBLE, sleep_kind::io);
}

extern "C" unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)__wait_for_common(x, (long)timeout, TS_UNINTERRUPTIBLE, sleep_kind::plain);
}

extern "C" unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)__wait_for_common(x, (long)timeout, TS_UNINTERRUPTIBLE, sleep_kind::io);
}

extern "C" int wait_for_completion_state(struct completion *x, unsigned int state)
{
	long t = __wait_for_common(x, MAX_SCHEDULE_TIMEOUT, state, sleep_kind::plain);
	return t == -ERESTARTSYS ? -ERESTARTSYS : 0;
}

extern "C" int wait_for_completion_interruptible(struct completion *x)
{
	return wait_for_completion_state(x, TS_INTERRUPTIBLE);
}

extern "C" int wait_for_completion_killable(struct completion *x)
{
	return wait_for_completion_state(x, TS_KILLABLE);
}

extern "C" long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
	return __wait_for_common(x, (long)timeout, TS_INTERRUPTIBLE, sleep_kind::plain);
}

extern "C" long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout)
{
	return __wait_for_common(x, (long)timeout, TS_KILLABLE, sleep_kind::plain);
}
