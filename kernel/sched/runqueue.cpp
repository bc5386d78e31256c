// Runqueues and the task's place on them: the runqueue clock, runqueue locking, the primitives
// that queue and dequeue a task, load weights and priorities.
#include "sched.h"
#include <zorvo/sched/clock.h>
#include <asm/processor.h>

DEFINE_PER_CPU_ALIGNED(struct rq, runqueues);

int scheduler_running;

// Unscaled weights by static priority - 100: each nice step changes the weight by about 25%.
const int nice_weight_table[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705,
	14949, 11916, 9548, 7620, 6100, 4904, 3906, 3121,
	2501, 1991, 1586, 1277, 1024, 820, 655, 526,
	423, 335, 272, 215, 172, 137, 110, 87,
	70, 56, 45, 36, 29, 23, 18, 15,
};

// 2^32 / weight, so that dividing by a weight is a multiplication.
const u32 nice_wmult_table[40] = {
	48388, 59856, 76040, 92818, 118348, 147320, 184698, 229616,
	287308, 360437, 449829, 563644, 704093, 875809, 1099582, 1376151,
	1717300, 2157191, 2708050, 3363326, 4194304, 5237765, 6557202, 8165337,
	10153587, 12820798, 15790321, 19976592, 24970740, 31350126, 39045157, 49367440,
	61356676, 76695844, 95443717, 119304647, 148102320, 186737708, 238609294, 286331153,
};

/* -------------------------------------------------------------------------------------------- */
/* Runqueue clock                                                                               */

// The load-tracking clock runs at the CPU's capacity and frequency; while the idle task runs it
// is synchronised with the task clock instead (nothing to scale).
static void update_rq_clock_pelt(struct rq *rq, s64 delta)
{
	if (is_idle_task(rq->curr)) {
		rq->clock_pelt = rq->clock_task;
		rq->clock_idle = rq->clock;
		rq->clock_pelt_idle = rq->clock_pelt - rq->lost_idle_time;
		return;
	}
	// Not built yet: frequency-invariance estimates; the frequency scale is the full 1024.
	const long freq_scale = (long)SCHED_CAPACITY_SCALE;
	delta = (s64)(((u64)delta * rq->cpu_capacity) >> SCHED_CAPACITY_SHIFT);
	delta = (delta * freq_scale) >> SCHED_CAPACITY_SHIFT;
	rq->clock_pelt += (u64)delta;
}

extern "C" void update_rq_clock(struct rq *rq)
{
	lockdep_assert_rq_held(rq);
	if (rq->clock_update_flags & RQ_CLOCK_SKIP_ACT)
		return;
	s64 delta = (s64)(sched_clock_cpu(rq->cpu) - rq->clock);
	// The clock never moves backwards.
	if (delta < 0)
		return;
	rq->clock += (u64)delta;
	// Interrupt and steal time stay in the task clock: nothing is subtracted.
	rq->clock_task += (u64)delta;
	update_rq_clock_pelt(rq, delta);
}

/* -------------------------------------------------------------------------------------------- */
/* Runqueue locking                                                                             */

extern "C" struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *)
{
	lockdep_assert_held(&p->pi_lock);
	for (;;) {
		struct rq *rq = task_rq(p);
		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p)))
			return rq;
		raw_spin_rq_unlock(rq);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

extern "C" struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	for (;;) {
		raw_spin_lock_irqsave(&p->pi_lock, rf->flags);
		struct rq *rq = task_rq(p);
		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p)))
			return rq;
		raw_spin_rq_unlock(rq);
		raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

// Two runqueues in ascending CPU order, so two CPUs locking the same pair never deadlock.
extern "C" void double_rq_lock(struct rq *rq1, struct rq *rq2)
{
	WARN_ON_ONCE(!irqs_disabled());
	if (rq1 == rq2) {
		raw_spin_rq_lock(rq1);
		return;
	}
	if (rq1->cpu > rq2->cpu) {
		struct rq *t = rq1;
		rq1 = rq2;
		rq2 = t;
	}
	raw_spin_rq_lock(rq1);
	raw_spin_rq_lock_nested(rq2, 1);
}

extern "C" void double_rq_unlock(struct rq *rq1, struct rq *rq2)
{
	raw_spin_rq_unlock(rq1);
	if (rq1 != rq2)
		raw_spin_rq_unlock(rq2);
}

/* -------------------------------------------------------------------------------------------- */
/* Queue primitives                                                                             */

extern "C" void call_trace_sched_update_nr_running(struct rq *, int)
{
	// Not built yet: scheduler trace points (sched_update_nr_running_tp).
}

extern "C" void enqueue_task(struct rq *rq, struct task_struct *p, int flags)
{
	lockdep_assert_rq_held(rq);
	if (!(flags & EQ_NOCLOCK))
		update_rq_clock(rq);
	p->sched_class->enqueue_task(rq, p, flags);
	// The run-delay interval starts when the task is queued (a restore keeps the old start).
	if (!(flags & EQ_RESTORE) && !p->sched_info.last_queued)
		p->sched_info.last_queued = rq->clock;
}

extern "C" bool dequeue_task(struct rq *rq, struct task_struct *p, int flags)
{
	lockdep_assert_rq_held(rq);
	if (!(flags & DQ_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & DQ_SAVE) && p->sched_info.last_queued) {
		p->sched_info.run_delay += rq->clock - p->sched_info.last_queued;
		p->sched_info.last_queued = 0;
	}
	return p->sched_class->dequeue_task(rq, p, flags);
}

extern "C" void activate_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (task_on_rq_migrating(p))
		flags |= EQ_MIGRATED;
	enqueue_task(rq, p, flags);
	WRITE_ONCE(p->on_rq, ON_RQ_QUEUED);
}

// The migrating mark goes up before the dequeue: code moving the task relies on it.
extern "C" void deactivate_task(struct rq *rq, struct task_struct *p, int flags)
{
	WRITE_ONCE(p->on_rq, ON_RQ_MIGRATING);
	dequeue_task(rq, p, flags);
}

extern "C" bool sched_task_on_rq(struct task_struct *p)
{
	return task_on_rq_queued(p);
}

extern "C" void set_load_weight(struct task_struct *p, bool update_load)
{
	struct load_weight lw;
	if (p->policy == SCHED_IDLE) {
		lw.weight = scale_load(WEIGHT_IDLEPRIO);
		lw.inv_weight = WMULT_IDLEPRIO;
	} else {
		int idx = p->static_prio - MAX_RT_PRIO;
		lw.weight = scale_load(nice_weight_table[idx]);
		lw.inv_weight = nice_wmult_table[idx];
	}
	if (update_load && p->sched_class->reweight_task)
		p->sched_class->reweight_task(task_rq(p), p, &lw);
	else
		p->se.load = lw;
}

/* -------------------------------------------------------------------------------------------- */
/* Task placement                                                                               */

extern "C" void __set_task_cpu(struct task_struct *p, unsigned int cpu)
{
	set_task_rq(p, cpu);
	WRITE_ONCE(p->thread_info.cpu, cpu);
	p->wake_cpu = (int)cpu;
}

extern "C" void set_task_cpu(struct task_struct *p, unsigned int new_cpu)
{
	if (task_cpu(p) != new_cpu) {
		if (p->sched_class->migrate_task_rq)
			p->sched_class->migrate_task_rq(p, (int)new_cpu);
		p->se.nr_migrations++;
		p->sched_migrated = 1;
	}
	__set_task_cpu(p, new_cpu);
}

// Not built yet: CPU hotplug and the affinity rules of fallback selection; the first online CPU
// the task may use is taken, else any online CPU.
extern "C" int select_fallback_rq(int cpu, struct task_struct *p)
{
	unsigned int dest;
	for_each_cpu(dest, p->cpus_ptr)
		if (cpu_online(dest))
			return (int)dest;
	for_each_online_cpu(dest)
		return (int)dest;
	return cpu;
}

extern "C" int idle_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	if (rq->curr != rq->idle)
		return 0;
	if (rq->nr_running)
		return 0;
	if (READ_ONCE(rq->ttwu_pending))
		return 0;
	return 1;
}


/* -------------------------------------------------------------------------------------------- */
/* Priorities                                                                                   */

extern "C" int __normal_prio(int policy, int rt_prio, int nice_prio)
{
	if (policy == SCHED_DEADLINE)
		return -1;
	if (policy == SCHED_FIFO || policy == SCHED_RR)
		return MAX_RT_PRIO - 1 - rt_prio;
	return nice_prio;
}

extern "C" int normal_prio(struct task_struct *p)
{
	return __normal_prio((int)p->policy, (int)p->rt_priority, p->static_prio);
}

// A task boosted to a real-time or deadline priority keeps the boost.
extern "C" int effective_prio(struct task_struct *p)
{
	p->normal_prio = normal_prio(p);
	if (p->prio >= MAX_RT_PRIO)
		return p->normal_prio;
	return p->prio;
}

// A child whose parent asked for reset-on-fork drops a real-time or deadline policy and a
// negative nice value; its priority and weight follow.
extern "C" void sched_fork_reset_policy(struct task_struct *p)
{
	if (!p->sched_reset_on_fork)
		return;
	if (p->policy == SCHED_DEADLINE || p->policy == SCHED_FIFO || p->policy == SCHED_RR) {
		p->policy = SCHED_NORMAL;
		p->static_prio = NICE_TO_PRIO(0);
		p->rt_priority = 0;
		// Not built yet: timer slack (timer_slack_ns back to the task's default).
	} else if (PRIO_TO_NICE(p->static_prio) < 0) {
		p->static_prio = NICE_TO_PRIO(0);
	}
	p->prio = p->normal_prio = p->static_prio;
	set_load_weight(p, false);
	p->se.custom_slice = 0;
	p->se.slice = sysctl_sched_base_slice;
	p->sched_reset_on_fork = 0;
}

extern "C" void schedule_update_rq_clock(struct rq *rq)
{
	__schedule_update_rq_clock(rq);
}
