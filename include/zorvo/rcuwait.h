/*
 * rcuwait: one task waiting for a condition that others change, woken without a queue. The
 * waker reads the task under RCU so that the task record cannot be freed under it.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/rcupdate.h>
#include <zorvo/sched.h>

struct rcuwait {
	struct task_struct __rcu *task; /* the waiter, or null */
};

#define __RCUWAIT_INITIALIZER(name) {.task = nullptr}

static inline void rcuwait_init(struct rcuwait *w) { w->task = nullptr; }

/* Wakes the waiter if there is one; returns whether a task was woken. */
static inline int rcuwait_wake_up(struct rcuwait *w)
{
	int ret = 0;

	// Pairs with the waiter's state store before it tests its condition.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	rcu_read_lock();
	struct task_struct *task = rcu_dereference(w->task);
	if (task)
		ret = wake_up_process(task);
	rcu_read_unlock();
	return ret;
}

static inline void prepare_to_rcuwait(struct rcuwait *w)
{
	rcu_assign_pointer(w->task, current);
}

static inline void finish_rcuwait(struct rcuwait *w)
{
	rcu_assign_pointer(w->task, nullptr);
	__set_current_state(TS_RUNNING);
}
