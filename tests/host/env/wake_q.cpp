// Host stand-in for deferred wake-up lists: the same list discipline, woken through the recording
// try_to_wake_up; no task references are counted.
#include <zorvo/sched.h>
#include <zorvo/sched/wake_q.h>

extern "C" void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	struct wake_q_node *node = &task->wake_q;
	if (node->next)
		return;
	node->next = WAKE_Q_END;
	*head->lastp = node;
	head->lastp = &node->next;
}

extern "C" void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task) { wake_q_add(head, task); }

extern "C" void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;
	while (node != WAKE_Q_END) {
		struct task_struct *task = __list_container(node, struct task_struct, wake_q);
		node = node->next;
		task->wake_q.next = nullptr;
		try_to_wake_up(task, TS_NORMAL, 0);
	}
}
