/* What the sleeping locks' optimistic spinning asks of the task that holds the lock. */
#pragma once
#include <zorvo/sched.h>
#include <zorvo/spinlock.h>

// The owner is running on another CPU whose virtual CPU is not preempted: worth spinning on.
static inline bool owner_on_cpu(struct task_struct *owner)
{
	return READ_ONCE(owner->on_cpu) && !vcpu_is_preempted(task_cpu(owner));
}
