// Host stand-ins for the wake-up calls: a task whose state matches becomes running and is
// recorded; there is no runqueue.
#include <zorvo/sched.h>
#include <zorvo/sched/wake_q.h>
#include <zorvo/wait.h>
#include "host_sched.h"

extern "C" int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	if (!(READ_ONCE(p->__state) & state))
		return 0;
	WRITE_ONCE(p->__state, TS_RUNNING);
	host_woken.push_back(p);
	host_wake_flags.push_back(wake_flags);
	return 1;
}

extern "C" int wake_up_process(struct task_struct *p) { return try_to_wake_up(p, TS_NORMAL, 0); }

extern "C" int wake_up_state(struct task_struct *p, unsigned int state) { return try_to_wake_up(p, state, 0); }

extern "C" int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key)
{
	(void)key;
	return try_to_wake_up(static_cast<struct task_struct *>(wq_entry->private_), mode, wake_flags);
}

extern "C" void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	struct wake_q_node *node = &task->wake_q;
	if (node->next)
		return;
	node->next = WAKE_Q_END;
	*head->lastp = node;
	head->lastp = &node->next;
}

extern "C" void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	wake_q_add(head, task);
}

extern "C" void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;
	while (node != WAKE_Q_END) {
		struct task_struct *task = __list_container(node, struct task_struct, wake_q);
		node = node->next;
		task->wake_q.next = nullptr;
		wake_up_process(task);
	}
}
