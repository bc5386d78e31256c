/*
 * Simple wait queues: entries name only a task; a wake-up wakes the oldest sleeper or all of
 * them. The lock is a raw spin lock, so they can be used where a sleeping lock is not allowed.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/list.h>
#include <zorvo/spinlock.h>

struct task_struct;

struct swait_queue_head {
	raw_spinlock_t lock;
	struct list_head task_list; /* protected by lock; oldest first */
};

struct swait_queue {
	struct task_struct *task;
	struct list_head task_list; /* protected by the head's lock; points at itself when unqueued */
};

#define __SWAIT_QUEUE_HEAD_INITIALIZER(name) {__RAW_SPIN_LOCK_UNLOCKED(name.lock), {&(name).task_list, &(name).task_list}}
#define DECLARE_SWAIT_QUEUE_HEAD(name) struct swait_queue_head name = __SWAIT_QUEUE_HEAD_INITIALIZER(name)

__BEGIN_C
void __init_swait_queue_head(struct swait_queue_head *q, const char *name, void *key);
void swake_up_locked(struct swait_queue_head *q, int wake_flags);
void swake_up_all_locked(struct swait_queue_head *q);
void swake_up_one(struct swait_queue_head *q);
void swake_up_all(struct swait_queue_head *q);
void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait);
void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state);
long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state);
void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
void finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
__END_C

#define init_swait_queue_head(q) __init_swait_queue_head((q), #q, nullptr)

static inline void init_swait_queue(struct swait_queue *wait, struct task_struct *task)
{
	wait->task = task;
	INIT_LIST_HEAD(&wait->task_list);
}

static inline bool swait_active(struct swait_queue_head *wq) { return !list_empty(&wq->task_list); }
