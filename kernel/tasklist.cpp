// The global task list's lock and the task counters.
#include <zorvo/cpumask.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/sched.h>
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
