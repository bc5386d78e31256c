// Wait queues: queueing, preparing to sleep, and the wake-up walk with its exclusive budget.
#include <zorvo/wait.h>
#include <zorvo/bug.h>
#include <zorvo/guard.h>
#include <zorvo/lockdep.h>
#include <zorvo/kthread.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>

extern "C" void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, void *key)
{
	(void)name;
	(void)key;
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}

extern "C" void init_wait_entry(struct wait_queue_entry *wq_entry, int flags)
{
	wq_entry->flags = (unsigned int)flags;
	wq_entry->private_ = current;
	wq_entry->func = autoremove_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

// Non-exclusive entries go right after the leading run of priority entries.
static void __add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	lockdep_assert_held(&wq_head->lock);
	struct list_head *pos = &wq_head->head;
	struct wait_queue_entry *e;

	list_for_each_entry(e, &wq_head->head, entry) {
		if (!(e->flags & WQE_PRIORITY))
			break;
		pos = &e->entry;
	}
	list_add(&wq_entry->entry, pos);
}

static void __add_wait_queue_entry_tail(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	lockdep_assert_held(&wq_head->lock);
	list_add_tail(&wq_entry->entry, &wq_head->head);
}

extern "C" void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags &= ~WQE_EXCLUSIVE;
	spin_irqsave_guard g(&wq_head->lock);
	__add_wait_queue(wq_head, wq_entry);
}

extern "C" void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags |= WQE_EXCLUSIVE;
	spin_irqsave_guard g(&wq_head->lock);
	__add_wait_queue_entry_tail(wq_head, wq_entry);
}

extern "C" void add_wait_queue_priority(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags |= WQE_EXCLUSIVE | WQE_PRIORITY;
	spin_irqsave_guard g(&wq_head->lock);
	// After the existing priority entries: the same place a plain entry would take.
	__add_wait_queue(wq_head, wq_entry);
}

extern "C" void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	spin_irqsave_guard g(&wq_head->lock);
	list_del(&wq_entry->entry);
}

extern "C" void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	wq_entry->flags &= ~WQE_EXCLUSIVE;
	spin_irqsave_guard g(&wq_head->lock);
	if (list_empty(&wq_entry->entry))
		__add_wait_queue(wq_head, wq_entry);
	set_current_state(state);
}

extern "C" bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry,
                                          int state)
{
	bool was_empty = false;

	wq_entry->flags |= WQE_EXCLUSIVE;
	spin_irqsave_guard g(&wq_head->lock);
	if (list_empty(&wq_entry->entry)) {
		was_empty = list_empty(&wq_head->head);
		__add_wait_queue_entry_tail(wq_head, wq_entry);
	}
	set_current_state(state);
	return was_empty;
}

extern "C" long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry,
                                      int state)
{
	spin_irqsave_guard g(&wq_head->lock);
	if (signal_pending_state((unsigned int)state, current)) {
		// The caller returns the error without finish_wait: the entry leaves the queue here.
		list_del_init(&wq_entry->entry);
		return -ERESTARTSYS;
	}
	if (list_empty(&wq_entry->entry)) {
		if (wq_entry->flags & WQE_EXCLUSIVE)
			__add_wait_queue_entry_tail(wq_head, wq_entry);
		else
			__add_wait_queue(wq_head, wq_entry);
	}
	set_current_state(state);
	return 0;
}

extern "C" void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	__set_current_state(TS_RUNNING);
	// Both links are read: autoremove_wake_function reinitialises both, so an entry it has
	// taken off reads empty through either one and the lock is not needed.
	if (!list_empty_careful(&wq_entry->entry)) {
		spin_irqsave_guard g(&wq_head->lock);
		list_del_init(&wq_entry->entry);
	}
}

// The caller holds wq->lock; `irq` says it was taken with interrupts off.
static int __do_wait_intr(struct wait_queue_head *wq, struct wait_queue_entry *wait, bool irq)
{
	lockdep_assert_held(&wq->lock);
	if (list_empty(&wait->entry))
		__add_wait_queue_entry_tail(wq, wait);
	set_current_state(TS_INTERRUPTIBLE);
	if (signal_pending(current))
		return -ERESTARTSYS;
	if (irq)
		spin_unlock_irq(&wq->lock);
	else
		spin_unlock(&wq->lock);
	schedule();
	if (irq)
		spin_lock_irq(&wq->lock);
	else
		spin_lock(&wq->lock);
	return 0;
}

extern "C" int do_wait_intr(struct wait_queue_head *wq, struct wait_queue_entry *wait)
{
	return __do_wait_intr(wq, wait, false);
}

extern "C" int do_wait_intr_irq(struct wait_queue_head *wq, struct wait_queue_entry *wait)
{
	return __do_wait_intr(wq, wait, true);
}

extern "C" int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key)
{
	int ret = default_wake_function(wq_entry, mode, sync, key);

	if (ret)
		list_del_init_careful(&wq_entry->entry);
	return ret;
}

extern "C" int woken_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key)
{
	// Pairs with the exchange in wait_woken: the waker's condition update is visible to the
	// sleeper once it sees WQE_WOKEN. Atomic, as wait_woken clears the flag without the lock.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_fetch_or(&wq_entry->flags, WQE_WOKEN, __ATOMIC_SEQ_CST);
	return default_wake_function(wq_entry, mode, sync, key);
}

extern "C" long wait_woken(struct wait_queue_entry *wq_entry, unsigned int mode, long timeout)
{
	set_current_state(mode);
	if (!(READ_ONCE(wq_entry->flags) & WQE_WOKEN) && !kthread_should_stop_or_park())
		timeout = schedule_timeout(timeout);
	__set_current_state(TS_RUNNING);
	// Full barrier on clearing: a condition the next waker writes is not read before it.
	__atomic_and_fetch(&wq_entry->flags, ~(unsigned int)WQE_WOKEN, __ATOMIC_SEQ_CST);
	return timeout;
}

extern "C" int __wake_up_common(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive,
                                int wake_flags, void *key)
{
	struct wait_queue_entry *curr, *next;

	lockdep_assert_held(&wq_head->lock);
	if (list_empty(&wq_head->head))
		return nr_exclusive;

	// The next entry is fetched before the call: a wake function may unlink its own entry.
	list_for_each_entry_safe(curr, next, &wq_head->head, entry) {
		unsigned int flags = curr->flags;
		int ret = curr->func(curr, mode, wake_flags, key);

		if (ret < 0)
			break;
		// From a budget of 0 the count goes negative and never stops the walk.
		if (ret && (flags & WQE_EXCLUSIVE) && !--nr_exclusive)
			break;
	}
	return nr_exclusive;
}

static int __wake_up_common_lock(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive,
                                 int wake_flags, void *key)
{
	spin_irqsave_guard g(&wq_head->lock);
	int remaining = __wake_up_common(wq_head, mode, nr_exclusive, wake_flags, key);
	return nr_exclusive - remaining;
}

extern "C" int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	return __wake_up_common_lock(wq_head, mode, nr_exclusive, 0, key);
}

extern "C" void __wake_up_on_current_cpu(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common_lock(wq_head, mode, 1, WAKE_CURRENT_CPU, key);
}

extern "C" void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	if (unlikely(!wq_head))
		return;
	__wake_up_common_lock(wq_head, mode, 1, WAKE_SYNC, key);
}

extern "C" void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode)
{
	__wake_up_sync_key(wq_head, mode, nullptr);
}

extern "C" void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr)
{
	__wake_up_common(wq_head, mode, nr, 0, nullptr);
}

extern "C" void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, 0, key);
}

extern "C" void __wake_up_locked_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, WAKE_SYNC, key);
}

extern "C" void __wake_up_pollfree(struct wait_queue_head *wq_head)
{
	__wake_up(wq_head, TS_NORMAL, 0, POLLHUP_POLLFREE_KEY);
	// Every poll waiter unlinks itself on seeing the "freed" bit; one left behind would point
	// into memory about to be freed.
	WARN_ON_ONCE(waitqueue_active(wq_head));
}
