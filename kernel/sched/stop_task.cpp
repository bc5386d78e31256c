// The stop class: a CPU's stopper thread, which runs before everything else.
#include "sched.h"
#include <zorvo/panic.h>

static int select_task_rq_stop(struct task_struct *p, int, int)
{
	// Stop tasks never migrate.
	return (int)task_cpu(p);
}

static bool stop_task_runnable(struct rq *rq)
{
	struct task_struct *stop = rq->stop;
	return stop && task_on_rq_queued(stop);
}

static int balance_stop(struct rq *rq, struct task_struct *, struct rq_flags *)
{
	return stop_task_runnable(rq) ? 1 : 0;
}

static void wakeup_preempt_stop(struct rq *, struct task_struct *, int)
{
	// A stop task is never preempted.
}

static void set_next_task_stop(struct rq *rq, struct task_struct *stop, bool)
{
	stop->se.exec_start = rq_clock_task(rq);
}

static struct task_struct *pick_task_stop(struct rq *rq)
{
	return stop_task_runnable(rq) ? rq->stop : nullptr;
}

static void enqueue_task_stop(struct rq *rq, struct task_struct *, int)
{
	add_nr_running(rq, 1);
}

static bool dequeue_task_stop(struct rq *rq, struct task_struct *, int)
{
	sub_nr_running(rq, 1);
	return true;
}

static void yield_task_stop(struct rq *)
{
	BUG();
}

static void put_prev_task_stop(struct rq *rq, struct task_struct *, struct task_struct *)
{
	update_curr_common(rq);
}

static void task_tick_stop(struct rq *, struct task_struct *, int)
{
}

static void switched_to_stop(struct rq *, struct task_struct *)
{
	BUG();
}

static void prio_changed_stop(struct rq *, struct task_struct *, int)
{
	BUG();
}

static void update_curr_stop(struct rq *)
{
}

DEFINE_SCHED_CLASS(stop) = {
	.enqueue_task = enqueue_task_stop,
	.dequeue_task = dequeue_task_stop,
	.yield_task = yield_task_stop,
	.wakeup_preempt = wakeup_preempt_stop,
	.balance = balance_stop,
	.pick_task = pick_task_stop,
	.put_prev_task = put_prev_task_stop,
	.set_next_task = set_next_task_stop,
	.select_task_rq = select_task_rq_stop,
	// Not built yet: affinity changes (the common set_cpus_allowed handler).
	.task_tick = task_tick_stop,
	.switched_to = switched_to_stop,
	.prio_changed = prio_changed_stop,
	.update_curr = update_curr_stop,
};

extern "C" void sched_set_stop_task(int cpu, struct task_struct *stop)
{
	struct rq *rq = cpu_rq(cpu);
	struct task_struct *old_stop = rq->stop;
	if (stop) {
		// Not built yet: sched_setscheduler_nocheck (the stop task would show as FIFO 99).
		stop->sched_class = &stop_sched_class;
	}
	rq->stop = stop;
	if (old_stop)
		old_stop->sched_class = &rt_sched_class;
}
