// Counting semaphores. Everything runs under the raw lock with interrupts off, so up() may be
// called from an interrupt handler; a unit released while someone waits goes to the oldest waiter
// directly, so a late arrival can never take it first.
#include <zorvo/semaphore.h>
#include <zorvo/errno.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>
#include <zorvo/sched/wake_q.h>
#include <trace/events/lock.h>

namespace {

// Lives on the sleeper's stack while it waits.
struct semaphore_waiter {
	struct list_head list;
	struct task_struct *task;
	bool up; /* a unit was handed over by up() */
};

}

// Called with sem->lock held and interrupts off; returns with them again.
static int ___down_common(struct semaphore *sem, unsigned int state, long timeout)
{
	struct semaphore_waiter waiter;

	waiter.task = current;
	waiter.up = false;
	list_add_tail(&waiter.list, &sem->wait_list);

	for (;;) {
		if (signal_pending_state(state, current)) {
			list_del(&waiter.list);
			return -EINTR;
		}
		if (timeout <= 0) {
			list_del(&waiter.list);
			return -ETIME;
		}
		__set_current_state(state);
		raw_spin_unlock_irq(&sem->lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->lock);
		// A hand-over wins over a signal or the end of the time: the unit is ours already.
		if (waiter.up)
			return 0;
	}
}

static int __down_state(struct semaphore *sem, unsigned int state, long timeout)
{
	trace_contention_begin(sem, 0);
	int ret = ___down_common(sem, state, timeout);
	trace_contention_end(sem, ret);
	return ret;
}

// Takes a unit at once when one is free, else waits for one in the given sleep state.
static int down_state(struct semaphore *sem, unsigned int state, long timeout)
{
	unsigned long flags;
	int ret = 0;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (sem->count != 0)
		sem->count--;
	else
		ret = __down_state(sem, state, timeout);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return ret;
}

void down(struct semaphore *sem)
{
	(void)down_state(sem, TS_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

int down_interruptible(struct semaphore *sem)
{
	return down_state(sem, TS_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

int down_killable(struct semaphore *sem)
{
	return down_state(sem, TS_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}

int down_trylock(struct semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	int c = (int)sem->count - 1;
	if (c >= 0)
		sem->count = (unsigned int)c;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return c < 0;
}

int down_timeout(struct semaphore *sem, long timeout)
{
	return down_state(sem, TS_UNINTERRUPTIBLE, timeout);
}

static void __up(struct semaphore *sem, struct wake_q_head *wake_q)
{
	auto *waiter = list_first_entry(&sem->wait_list, struct semaphore_waiter, list);

	list_del(&waiter->list);
	waiter->up = true;
	wake_q_add(wake_q, waiter->task);
}

void up(struct semaphore *sem)
{
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (list_empty(&sem->wait_list))
		sem->count++;
	else
		__up(sem, &wake_q);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	// The wake-up runs after the lock is dropped, so the woken task does not spin on it.
	wake_up_q(&wake_q);
}
