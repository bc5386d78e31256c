// The real-time class.
#include "sched.h"

// Not built yet: the real-time class. Its table holds its place in the class order and its pick
// finds nothing: no task can join it yet (nothing sets a real-time policy).
static struct task_struct *pick_task_rt(struct rq *)
{
	return nullptr;
}

DEFINE_SCHED_CLASS(rt) = {
	.pick_task = pick_task_rt,
};
