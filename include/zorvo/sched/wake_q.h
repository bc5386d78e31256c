/*
 * Deferred wake-up lists: a lock holder collects the tasks to wake and wakes them after dropping
 * its lock. A task is on at most one list at a time (its node's next is set while it is on one),
 * so adding is idempotent. The list ends with WAKE_Q_END rather than a null pointer.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/sched.h>

struct wake_q_head {
	struct wake_q_node *first;
	struct wake_q_node **lastp;
};

#define WAKE_Q_END ((struct wake_q_node *)1)
#define WAKE_Q_HEAD_INITIALIZER(name) {WAKE_Q_END, &(name).first}
#define DEFINE_WAKE_Q(name) struct wake_q_head name = WAKE_Q_HEAD_INITIALIZER(name)

static inline void wake_q_init(struct wake_q_head *head)
{
	head->first = WAKE_Q_END;
	head->lastp = &head->first;
}

static inline bool wake_q_empty(const struct wake_q_head *head)
{
	return head->first == WAKE_Q_END;
}

__BEGIN_C
void wake_q_add(struct wake_q_head *head, struct task_struct *task);
void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task);
void wake_up_q(struct wake_q_head *head);
__END_C
