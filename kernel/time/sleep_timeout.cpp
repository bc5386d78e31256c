// Sleeping for a number of jiffies on the timer wheel, and the millisecond sleeps built on it.
#include <zorvo/timer.h>
#include <zorvo/jiffies.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>
#include <zorvo/smp.h>
#include <zorvo/printk.h>
#include <zorvo/kernel.h>
#include <zorvo/panic.h>

static void process_timeout(struct timer_list *t)
{
	struct process_timer *timeout = from_timer(timeout, t, timer);

	wake_up_process(timeout->task);
}

extern "C" long schedule_timeout(long timeout)
{
	struct process_timer timer;
	unsigned long expire;

	switch (timeout) {
	case MAX_SCHEDULE_TIMEOUT:
		schedule();
		return timeout;
	default:
		if (timeout < 0) {
			pr_err("schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
			dump_stack();
			__set_current_state(TS_RUNNING);
			return 0;
		}
	}

	expire = (unsigned long)timeout + jiffies;
	timer.task = current;
	timer_setup_on_stack(&timer.timer, process_timeout, 0);
	timer.timer.expires = expire;
	// A fresh timer is never pending, so arming takes the not-pending path at once. The record
	// lives on this stack: it must be off every wheel before the function returns.
	mod_timer(&timer.timer, expire);
	schedule();
	timer_delete_sync(&timer.timer);
	destroy_timer_on_stack(&timer.timer);

	timeout = (long)(expire - jiffies);
	return timeout < 0 ? 0 : timeout;
}

extern "C" long schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TS_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

extern "C" long schedule_timeout_killable(long timeout)
{
	__set_current_state(TS_KILLABLE);
	return schedule_timeout(timeout);
}

extern "C" long schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TS_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

extern "C" long schedule_timeout_idle(long timeout)
{
	__set_current_state(TS_IDLE);
	return schedule_timeout(timeout);
}

extern "C" void msleep(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs);

	while (timeout)
		timeout = (unsigned long)schedule_timeout_uninterruptible((long)timeout);
}

extern "C" unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs);

	while (timeout && !signal_pending(current))
		timeout = (unsigned long)schedule_timeout_interruptible((long)timeout);
	return jiffies_to_msecs(timeout);
}
