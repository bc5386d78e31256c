// Wake-up: making a sleeping task runnable again, deferred wake-up lists, forced rescheduling, and
// the queries on a task that may be running elsewhere.
#include "sched.h"
#include <zorvo/sched/wake_q.h>
#include <zorvo/wait.h>
#include <zorvo/kernel.h>
#include <zorvo/printk.h>
#include <asm/processor.h>

/* -------------------------------------------------------------------------------------------- */
/* Forced rescheduling                                                                          */

static inline bool tsk_is_polling(const struct task_struct *p)
{
	return (READ_ONCE(p->thread_info.flags) >> TF_POLLING_IDLE) & 1;
}

extern "C" void resched_curr(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	lockdep_assert_rq_held(rq);
	if (test_tsk_need_resched(curr))
		return;
	int cpu = rq->cpu;
	if ((unsigned int)cpu == smp_processor_id()) {
		set_tsk_need_resched(curr);
		set_preempt_need_resched();
		return;
	}
	unsigned long old = __atomic_fetch_or(&curr->thread_info.flags, 1UL << TF_RESCHED_REQUEST,
	                                      __ATOMIC_SEQ_CST);
	if (!(old & (1UL << TF_POLLING_IDLE))) {
		// Not built yet: other CPUs and their reschedule interrupt (and the ipi_send_cpu trace
		// point).
	} else {
		// Not built yet: the sched_wake_idle_without_ipi trace point.
	}
}

extern "C" void resched_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	rq_irqsave_guard guard(rq);
	if (cpu_online(cpu) || (unsigned int)cpu == smp_processor_id())
		resched_curr(rq);
}

extern "C" void wake_up_if_idle(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	if (!is_idle_task(READ_ONCE(rq->curr)))
		return;
	rq_irqsave_guard guard(rq);
	if (is_idle_task(rq->curr))
		resched_curr(rq);
}

extern "C" void kick_process(struct task_struct *p)
{
	unsigned int cpu = task_cpu(p);
	if (cpu != smp_processor_id() && task_curr(p)) {
		// Not built yet: other CPUs and their reschedule interrupt.
	}
}

// A polling idle CPU is told to reschedule by setting its flag: it needs no interrupt.
extern "C" bool call_function_single_prep_ipi(int cpu)
{
	struct task_struct *idle = cpu_rq(cpu)->idle;
	unsigned long val = READ_ONCE(idle->thread_info.flags);
	for (;;) {
		if (!(val & (1UL << TF_POLLING_IDLE)))
			return true;
		if (val & (1UL << TF_RESCHED_REQUEST))
			break;
		if (__atomic_compare_exchange_n(&idle->thread_info.flags, &val, val | (1UL << TF_RESCHED_REQUEST),
		                                false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			break;
	}
	// Not built yet: the sched_wake_idle_without_ipi trace point.
	return false;
}

extern "C" int task_curr(const struct task_struct *p)
{
	return cpu_curr(task_cpu(p)) == p;
}

extern "C" struct task_struct *cpu_curr_snapshot(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct task_struct *t;
	{
		rq_irqsave_guard guard(rq);
		t = rq->curr;
	}
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return t;
}

// Not built yet: scheduling domains (sd_llc_id, sd_share_id); only a CPU shares with itself.
extern "C" bool cpus_share_cache(int this_cpu, int that_cpu)
{
	return this_cpu == that_cpu;
}

extern "C" bool cpus_share_resources(int this_cpu, int that_cpu)
{
	return this_cpu == that_cpu;
}

/* -------------------------------------------------------------------------------------------- */
/* Activation                                                                                   */

extern "C" void wakeup_preempt(struct rq *rq, struct task_struct *p, int flags)
{
	struct task_struct *curr = rq->curr;
	if (p->sched_class == curr->sched_class)
		curr->sched_class->wakeup_preempt(rq, p, flags);
	else if (sched_class_above(p->sched_class, curr->sched_class))
		resched_curr(rq);
	// The __schedule that follows need not read the clock again.
	if (task_on_rq_queued(curr) && test_tsk_need_resched(curr))
		rq_clock_skip_update(rq);
}

extern "C" void ttwu_do_activate(struct rq *rq, struct task_struct *p, int wake_flags)
{
	lockdep_assert_rq_held(rq);
	if (p->sched_contributes_to_load)
		rq->nr_uninterruptible--;

	int en_flags = EQ_WAKEUP | EQ_NOCLOCK;
	if (wake_flags & WAKE_RQ_SELECTED)
		en_flags |= EQ_RQ_SELECTED;
	if (wake_flags & WAKE_MIGRATED)
		en_flags |= EQ_MIGRATED;
	else if (p->in_iowait)
		atomic_dec(&task_rq(p)->nr_iowait);

	activate_task(rq, p, en_flags);
	wakeup_preempt(rq, p, wake_flags);
	WRITE_ONCE(p->__state, TS_RUNNING);
	// Not built yet: the sched_wakeup trace point.
	if (p->sched_class->task_woken)
		p->sched_class->task_woken(rq, p);

	if (rq->idle_stamp) {
		s64 delta = (s64)(rq->clock - rq->idle_stamp);
		s64 avg = (s64)rq->avg_idle;
		avg += (delta - avg) / 8;
		u64 max = 2 * rq->max_idle_balance_cost;
		rq->avg_idle = (u64)avg > max ? max : (u64)avg;
		rq->idle_stamp = 0;
	}
}

// The wake list hands an activation to the target CPU; only worth it for another CPU that is
// idle or does not share a cache with this one.
static bool ttwu_queue_cond(struct task_struct *p, int cpu)
{
	if (p->sched_class == &stop_sched_class)
		return false;
	if (!cpu_active(cpu))
		return false;
	if (!cpumask_test_cpu((unsigned int)cpu, p->cpus_ptr))
		return false;
	if ((unsigned int)cpu == smp_processor_id())
		return false;
	if (!cpus_share_cache((int)smp_processor_id(), cpu))
		return true;
	return cpu_rq(cpu)->nr_running == 0;
}

extern "C" bool ttwu_queue_wakelist(struct task_struct *p, int cpu, int wake_flags)
{
	if (!ttwu_queue_cond(p, cpu))
		return false;
	sched_clock_cpu(cpu);
	p->sched_remote_wakeup = (wake_flags & WAKE_MIGRATED) ? 1 : 0;
	WRITE_ONCE(cpu_rq(cpu)->ttwu_pending, 1);
	// Not built yet: the cross-CPU call queue; only the boot CPU runs, so no other CPU is ever
	// chosen above and nothing reaches this point.
	return true;
}

extern "C" void sched_ttwu_pending(void *arg)
{
	struct task_struct *list = (struct task_struct *)arg;
	if (!list)
		return;
	// Not built yet: the cross-CPU call queue that would deliver the wake list; nothing queues
	// on it while only the boot CPU runs.
}

static void ttwu_queue(struct task_struct *p, int cpu, int wake_flags)
{
	if (ttwu_queue_wakelist(p, cpu, wake_flags))
		return;
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	ttwu_do_activate(rq, p, wake_flags);
	rq_unlock(rq, &rf);
}

// 1: the state matched (success reported, *success says whether to wake now); 0: no match.
static int ttwu_state_match(struct task_struct *p, unsigned int state, bool *wake_now)
{
	if (READ_ONCE(p->__state) & state) {
		*wake_now = true;
		return 1;
	}
	// A task frozen or blocked on a sleeping lock: record the wake-up for when it comes back.
	if (p->saved_state & state) {
		p->saved_state = TS_RUNNING;
		*wake_now = false;
		return 1;
	}
	return 0;
}

// The task is still queued (it set its state but has not switched out): it only needs its state
// back, and the class may need to preempt for it.
static int ttwu_runnable(struct task_struct *p, int wake_flags)
{
	struct rq_flags rf;
	struct rq *rq = __task_rq_lock(p, &rf);
	int ret = 0;
	if (task_on_rq_queued(p)) {
		update_rq_clock(rq);
		if (p->se.sched_delayed)
			enqueue_task(rq, p, EQ_NOCLOCK | EQ_DELAYED);
		if (!task_on_cpu(rq, p))
			wakeup_preempt(rq, p, wake_flags);
		WRITE_ONCE(p->__state, TS_RUNNING);
		// Not built yet: the sched_wakeup trace point.
		ret = 1;
	}
	__task_rq_unlock(rq, &rf);
	return ret;
}

extern "C" int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	bool wake_now;

	if (p == current) {
		// Woken before it even called schedule (an interrupt between setting the state and the
		// call, say): the state is all there is to undo.
		if (!ttwu_state_match(p, state, &wake_now))
			return 0;
		if (wake_now)
			WRITE_ONCE(p->__state, TS_RUNNING);
		return 1;
	}

	unsigned long flags;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (!ttwu_state_match(p, state, &wake_now)) {
		raw_spin_unlock_irqrestore(&p->pi_lock, flags);
		return 0;
	}
	if (!wake_now) {
		raw_spin_unlock_irqrestore(&p->pi_lock, flags);
		return 1;
	}
	// Not built yet: the sched_waking trace point.
	wake_flags |= WAKE_TTWU;

	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (READ_ONCE(p->on_rq) && ttwu_runnable(p, wake_flags))
		goto out;

	// From here the task belongs to this waker; its CPU may change.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WRITE_ONCE(p->__state, TS_WAKING);

	if (READ_ONCE(p->on_cpu) && ttwu_queue_wakelist(p, (int)task_cpu(p), wake_flags))
		goto out;

	// The previous CPU must be done with the task's stack before it runs anywhere.
	while (__atomic_load_n(&p->on_cpu, __ATOMIC_ACQUIRE))
		cpu_relax();

	{
		int cpu = select_task_rq(p, p->wake_cpu, &wake_flags);
		if ((unsigned int)cpu != task_cpu(p)) {
			if (p->in_iowait)
				atomic_dec(&task_rq(p)->nr_iowait);
			wake_flags |= WAKE_MIGRATED;
			set_task_cpu(p, (unsigned int)cpu);
		}
		ttwu_queue(p, cpu, wake_flags);
	}
out:
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	return 1;
}

extern "C" int wake_up_process(struct task_struct *p)
{
	return try_to_wake_up(p, TS_NORMAL, 0);
}

extern "C" int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

extern "C" int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *)
{
	return try_to_wake_up((struct task_struct *)wq_entry->private_, mode, wake_flags);
}

/* -------------------------------------------------------------------------------------------- */
/* Deferred wake-ups                                                                            */

// Queues the node unless it is on a list already (its next is then set): a task is on at most
// one list at a time.
static bool __wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	struct wake_q_node *node = &task->wake_q;
	struct wake_q_node *expected = nullptr;
	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_Q_END, false, __ATOMIC_SEQ_CST,
	                                 __ATOMIC_RELAXED))
		return false;
	*head->lastp = node;
	head->lastp = &node->next;
	return true;
}

extern "C" void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	if (__wake_q_add(head, task))
		get_task_struct(task);
}

extern "C" void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	if (!__wake_q_add(head, task))
		put_task_struct(task);
}

extern "C" void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;
	while (node != WAKE_Q_END) {
		struct task_struct *task = container_of(node, struct task_struct, wake_q);
		node = node->next;
		// From here the task may be queued on a list again.
		WRITE_ONCE(task->wake_q.next, nullptr);
		try_to_wake_up(task, TS_NORMAL, 0);
		put_task_struct(task);
	}
}

/* -------------------------------------------------------------------------------------------- */
/* Inspecting a task that may be running                                                        */

static bool task_state_match_locked(struct task_struct *p, unsigned int state, bool *saved)
{
	*saved = false;
	if (READ_ONCE(p->__state) & state)
		return true;
	if (p->saved_state & state) {
		*saved = true;
		return true;
	}
	return false;
}

static bool task_state_match(struct task_struct *p, unsigned int state)
{
	bool saved;
	unsigned long flags;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	bool match = task_state_match_locked(p, state, &saved);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	return match;
}

extern "C" unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state)
{
	for (;;) {
		while (READ_ONCE(p->on_cpu)) {
			if (!task_state_match(p, match_state))
				return 0;
			cpu_relax();
		}

		bool running, queued, saved;
		unsigned long ncsw = 0;
		{
			task_rq_guard guard(p);
			struct rq *rq = guard.rq();
			if (p->se.sched_delayed)
				dequeue_task(rq, p, DQ_SLEEP | DQ_DELAYED);
			// Not built yet: the sched_wait_task trace point.
			running = task_on_cpu(rq, p);
			queued = task_on_rq_queued(p);
			if (task_state_match_locked(p, match_state, &saved)) {
				ncsw = p->nvcsw | (1UL << 63);
				if (saved)
					queued = true;
			}
		}
		if (!ncsw)
			return 0;
		if (unlikely(running)) {
			cpu_relax();
			continue;
		}
		if (unlikely(queued)) {
			// Still queued: sleep a tick and look again.
			set_current_state(TS_UNINTERRUPTIBLE);
			schedule_timeout(1);
			continue;
		}
		return ncsw;
	}
}

extern "C" int task_call_func(struct task_struct *p, int (*func)(struct task_struct *p, void *arg), void *arg)
{
	struct rq_flags rf;
	struct rq *rq = nullptr;
	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	unsigned int state = READ_ONCE(p->__state);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (state == TS_RUNNING || state == TS_WAKING || READ_ONCE(p->on_rq))
		rq = __task_rq_lock(p, &rf);
	else
		// Blocked: pi_lock keeps wakers out; only its switch-out may still be finishing.
		while (__atomic_load_n(&p->on_cpu, __ATOMIC_ACQUIRE))
			cpu_relax();
	int ret = func(p, arg);
	if (rq)
		__task_rq_unlock(rq, &rf);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf.flags);
	return ret;
}
