// Host stand-in for freeing a task record: host tasks belong to host_sched_reset, so dropping the
// last reference anywhere else is a fault of the code under test.
#include <stdio.h>
#include <stdlib.h>
#include <zorvo/sched.h>

extern "C" void __put_task_struct(struct task_struct *t)
{
	fprintf(stderr, "last reference of host task %p dropped\n", (void *)t);
	abort();
}
