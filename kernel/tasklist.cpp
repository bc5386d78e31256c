// The global task list's lock and the task counters.
#include <zorvo/cpumask.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/list.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>
#include <zorvo/sched/task.h>
#include <zorvo/spinlock.h>

extern "C" {
/*
 * Guards the parent, child, sibling and thread lists, the global task list and the attachment of
 * process IDs. Taken with interrupts off; readers may walk under RCU instead.
 */
DEFINE_RWLOCK(tasklist_lock);

int thread_limit;            /* the most tasks that may exist, set at boot */
int thread_count;            /* live tasks that have a process ID; protected by tasklist_lock */
unsigned long fork_total;    /* tasks created since boot; protected by tasklist_lock */
DEFINE_PER_CPU(unsigned long, process_count);
}

/* An estimate while tasks come and go: the per-CPU counts are summed without a lock. */
extern "C" int nr_processes(void)
{
	long total = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		total += (long)per_cpu(process_count, cpu);
	return (int)total;
}

/*
 * Visits the children of every thread of top's group, depth first: a positive visitor result
 * descends into that child's group before the next sibling, a negative one ends the walk.
 */
extern "C" void walk_process_tree(struct task_struct *top, proc_visitor visitor, void *data)
{
	struct task_struct *leader, *parent, *child;
	int res;

	read_lock(&tasklist_lock);
	leader = top = top->group_leader;
	parent = list_first_entry(&leader->signal->thread_head, struct task_struct, thread_node);
	child = list_first_entry(&parent->children, struct task_struct, sibling);
	for (;;) {
		/* The next child of this thread, then the children of the group's next thread. */
		if (&child->sibling == &parent->children) {
			parent = list_next_entry(parent, thread_node);
			if (&parent->thread_node != &leader->signal->thread_head) {
				child = list_first_entry(&parent->children, struct task_struct, sibling);
				continue;
			}
			/* This group is done: back to the sibling after it in the group it came from. */
			if (leader == top)
				break;
			child = leader;
			parent = child->real_parent;
			leader = parent->group_leader;
			child = list_next_entry(child, sibling);
			continue;
		}
		res = visitor(child, data);
		if (res < 0)
			break;
		if (res > 0) {
			leader = child;
			parent = list_first_entry(&leader->signal->thread_head, struct task_struct, thread_node);
			child = list_first_entry(&parent->children, struct task_struct, sibling);
			continue;
		}
		child = list_next_entry(child, sibling);
	}
	read_unlock(&tasklist_lock);
}
