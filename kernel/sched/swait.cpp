// Simple wait queues: FIFO sleepers on a raw spin lock, no wake functions and no budget.
#include <zorvo/swait.h>
#include <zorvo/guard.h>
#include <zorvo/lockdep.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>

extern "C" void __init_swait_queue_head(struct swait_queue_head *q, const char *name, void *key)
{
	(void)name;
	(void)key;
	raw_spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

extern "C" void swake_up_locked(struct swait_queue_head *q, int wake_flags)
{
	lockdep_assert_held(&q->lock);
	if (list_empty(&q->task_list))
		return;
	struct swait_queue *curr = list_first_entry(&q->task_list, struct swait_queue, task_list);
	try_to_wake_up(curr->task, TS_NORMAL, wake_flags);
	// Off the queue whether or not the task was asleep: a waiter re-queues itself if it must.
	list_del_init(&curr->task_list);
}

extern "C" void swake_up_all_locked(struct swait_queue_head *q)
{
	while (!list_empty(&q->task_list))
		swake_up_locked(q, 0);
}

extern "C" void swake_up_one(struct swait_queue_head *q)
{
	raw_spin_irqsave_guard g(&q->lock);
	swake_up_locked(q, 0);
}

extern "C" void swake_up_all(struct swait_queue_head *q)
{
	LIST_HEAD(tmp);

	raw_spin_lock_irq(&q->lock);
	list_splice_init(&q->task_list, &tmp);
	while (!list_empty(&tmp)) {
		struct swait_queue *curr = list_first_entry(&tmp, struct swait_queue, task_list);
		wake_up_state(curr->task, TS_NORMAL);
		list_del_init(&curr->task_list);
		if (list_empty(&tmp))
			break;
		// Bound the time with interrupts off when many tasks wait.
		raw_spin_unlock_irq(&q->lock);
		raw_spin_lock_irq(&q->lock);
	}
	raw_spin_unlock_irq(&q->lock);
}

extern "C" void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	lockdep_assert_held(&q->lock);
	wait->task = current;
	if (list_empty(&wait->task_list))
		list_add_tail(&wait->task_list, &q->task_list);
}

extern "C" void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state)
{
	raw_spin_irqsave_guard g(&q->lock);
	__prepare_to_swait(q, wait);
	set_current_state(state);
}

extern "C" long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state)
{
	raw_spin_irqsave_guard g(&q->lock);
	if (signal_pending_state((unsigned int)state, current)) {
		// The caller returns the error without finish_swait: the entry leaves here.
		list_del_init(&wait->task_list);
		return -ERESTARTSYS;
	}
	__prepare_to_swait(q, wait);
	set_current_state(state);
	return 0;
}

extern "C" void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	lockdep_assert_held(&q->lock);
	__set_current_state(TS_RUNNING);
	if (!list_empty(&wait->task_list))
		list_del_init(&wait->task_list);
}

extern "C" void finish_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	__set_current_state(TS_RUNNING);
	if (!list_empty_careful(&wait->task_list)) {
		raw_spin_irqsave_guard g(&q->lock);
		list_del_init(&wait->task_list);
	}
}
