// The deadline class.
#include "sched.h"

// Not built yet: the deadline class. Its table holds its place in the class order and its pick
// finds nothing: no task can join it yet (sched_fork refuses deadline priorities).
static struct task_struct *pick_task_dl(struct rq *)
{
	return nullptr;
}

DEFINE_SCHED_CLASS(dl) = {
	.pick_task = pick_task_dl,
};
