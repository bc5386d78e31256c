// The scheduler core: the scheduling decision and the context switch, preemption points, task
// creation and exit hooks, the statistics other subsystems read, and start-up.
#include "sched.h"
#include <zorvo/kthread.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/sched/clock.h>
#include <zorvo/sched/mm.h>
#include <zorvo/sched/task.h>
#include <zorvo/sched/task_stack.h>
#include <zorvo/sched/signal.h>
#include <zorvo/wait_bit.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/switch_to.h>

/* -------------------------------------------------------------------------------------------- */
/* Balance callbacks                                                                            */

static void do_balance_callbacks(struct rq *rq, struct balance_callback *head)
{
	lockdep_assert_rq_held(rq);
	while (head) {
		struct balance_callback *next = head->next;
		void (*func)(struct rq *rq) = head->func;
		head->next = nullptr;
		func(rq);
		head = next;
	}
}

// Detaches the whole list; the owners queue their records again when they need them.
static struct balance_callback *__splice_balance_callbacks(struct rq *rq)
{
	struct balance_callback *head = rq->balance_callback;
	// Not built yet: CPU removal and its balance-push record, which would stay at the head.
	if (head)
		rq->balance_callback = nullptr;
	return head;
}

extern "C" struct balance_callback *splice_balance_callbacks(struct rq *rq)
{
	return __splice_balance_callbacks(rq);
}

// Every switch passes here and almost always finds the list empty: that test stays inline.
static inline void __balance_callbacks(struct rq *rq)
{
	lockdep_assert_rq_held(rq);
	if (likely(!rq->balance_callback))
		return;
	do_balance_callbacks(rq, __splice_balance_callbacks(rq));
}

extern "C" void balance_callbacks(struct rq *rq, struct balance_callback *head)
{
	if (!head)
		return;
	rq_irqsave_guard guard(rq);
	do_balance_callbacks(rq, head);
}

/* -------------------------------------------------------------------------------------------- */
/* The scheduling decision                                                                      */

extern "C" void put_prev_set_next_task(struct rq *rq, struct task_struct *prev, struct task_struct *next)
{
	prev->dl_server = nullptr;
	next->dl_server = rq->dl_server;
	rq->dl_server = nullptr;
	if (next == prev)
		return;
	prev->sched_class->put_prev_task(rq, prev, next);
	next->sched_class->set_next_task(rq, next, true);
}

static struct task_struct *pick_next_task(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	const struct sched_class *klass;
	struct task_struct *p;

	rq->dl_server = nullptr;

	// Fast path: every queued task is a fair task and prev is not of a higher class.
	if (likely(!sched_class_above(prev->sched_class, &fair_sched_class) &&
	           rq->nr_running == rq->cfs.h_nr_queued)) {
		p = pick_next_task_fair(rq, prev, rf);
		if (unlikely(p == PICK_RETRY))
			goto restart;
		if (!p) {
			p = pick_task_idle(rq);
			put_prev_set_next_task(rq, prev, p);
		}
		return p;
	}

restart:
	for_class_range(klass, prev->sched_class, &idle_sched_class) {
		if (klass->balance && klass->balance(rq, rq->curr, rf))
			break;
	}
	for_each_class(klass) {
		if (klass->pick_next_task) {
			p = klass->pick_next_task(rq, rq->curr);
			if (p && p != PICK_RETRY)
				return p;
		} else {
			p = klass->pick_task(rq);
			if (p) {
				put_prev_set_next_task(rq, prev, p);
				return p;
			}
		}
	}
	// The idle class always has its task.
	panic("sched: no task to run");
}

extern "C" void __schedule_bug(struct task_struct *prev)
{
	if (oops_in_progress)
		return;
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n", prev->comm, task_pid_nr(prev),
	       (unsigned int)preempt_count());
	print_modules();
	check_panic_on_warn("scheduling while atomic");
	dump_stack();
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
}

// Debug checks of every entry: the stack's end guard, and no interrupt-context nesting.
static inline void schedule_debug(struct task_struct *prev)
{
	if (task_stack_end_corrupted(prev))
		panic("corrupted stack end detected inside scheduler\n");
	if (unlikely(preempt_count() != 0)) {
		__schedule_bug(prev);
		preempt_count_set(preempt_count_raw() & PREEMPT_NEED_RESCHED);
	}
}

// Run-delay bookkeeping around a switch: prev starts waiting if it stays runnable, next stops.
static void sched_info_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next)
{
	if (prev != rq->idle && READ_ONCE(prev->__state) == TS_RUNNING && !prev->sched_info.last_queued)
		prev->sched_info.last_queued = rq->clock;
	if (next != rq->idle && next->sched_info.last_queued) {
		next->sched_info.run_delay += rq->clock - next->sched_info.last_queued;
		next->sched_info.last_queued = 0;
		next->sched_info.last_arrival = rq->clock;
		next->sched_info.pcount++;
	}
}

/* -------------------------------------------------------------------------------------------- */
/* Preemption notifiers                                                                         */

// Above 0 while notifiers are fired. Not built yet: static keys; the count is a plain variable.
static int preempt_notifier_key;

extern "C" void preempt_notifier_inc(void)
{
	int v = __atomic_load_n(&preempt_notifier_key, __ATOMIC_RELAXED);
	// The count never leaves the range of an int, and a negative count stays as it is.
	if (v < 0 || v == S32_MAX)
		return;
	__atomic_fetch_add(&preempt_notifier_key, 1, __ATOMIC_SEQ_CST);
}

extern "C" void preempt_notifier_dec(void)
{
	__atomic_fetch_sub(&preempt_notifier_key, 1, __ATOMIC_SEQ_CST);
}

extern "C" void preempt_notifier_register(struct preempt_notifier *notifier)
{
	if (__atomic_load_n(&preempt_notifier_key, __ATOMIC_RELAXED) <= 0)
		WARN(1, "registering preempt_notifier while notifiers disabled\n");
	hlist_add_head(&notifier->link, &current->preempt_notifiers);
}

extern "C" void preempt_notifier_unregister(struct preempt_notifier *notifier)
{
	hlist_del(&notifier->link);
}

static void fire_sched_out_preempt_notifiers(struct task_struct *curr, struct task_struct *next)
{
	if (__atomic_load_n(&preempt_notifier_key, __ATOMIC_RELAXED) <= 0)
		return;
	struct preempt_notifier *notifier;
	hlist_for_each_entry(notifier, &curr->preempt_notifiers, link)
		notifier->ops->sched_out(notifier, next);
}

static void fire_sched_in_preempt_notifiers(struct task_struct *curr)
{
	if (__atomic_load_n(&preempt_notifier_key, __ATOMIC_RELAXED) <= 0)
		return;
	struct preempt_notifier *notifier;
	hlist_for_each_entry(notifier, &curr->preempt_notifiers, link)
		notifier->ops->sched_in(notifier, (int)smp_processor_id());
}

static void prepare_task_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next)
{
	sched_info_switch(rq, prev, next);
	// Not built yet: performance events (the context-switch count and switch-out notification).
	fire_sched_out_preempt_notifiers(prev, next);
	WRITE_ONCE(next->on_cpu, 1);
	// Not built yet: paravirtual operations (the start-of-switch hook).
}

extern "C" struct rq *finish_task_switch(struct task_struct *prev)
{
	struct rq *rq = this_rq();
	struct mm_struct *mm = rq->prev_mm;

	if (WARN_ONCE(preempt_count() != 0, "corrupted preempt_count: %s/%d/0x%x\n", current->comm,
	              task_pid_nr(current), (unsigned int)preempt_count()))
		preempt_count_set(preempt_count_raw() & PREEMPT_NEED_RESCHED);

	rq->prev_mm = nullptr;
	// Read before on_cpu drops: from then on a waker may run prev elsewhere, or it may be gone.
	unsigned int prev_state = READ_ONCE(prev->__state);
	// Not built yet: virtual CPU-time accounting and performance events of the switch-in.
	if (current->sched_migrated)
		current->sched_migrated = 0;
	__atomic_store_n(&prev->on_cpu, 0, __ATOMIC_RELEASE);

	__balance_callbacks(rq);
	raw_spin_rq_unlock_irq(rq);

	// Not built yet: block plugs (their cached time stamp).
	fire_sched_in_preempt_notifiers(current);
	if (mm) {
		// Not built yet: membarrier (the core-serialising instruction when mm is the new task's
		// own space and asked for it).
		mmdrop(mm);
	}
	if (unlikely(prev_state == TS_DEAD)) {
		if (prev->sched_class->task_dead)
			prev->sched_class->task_dead(prev);
		put_task_stack(prev);
		put_task_struct_rcu_user(prev);
	}
	return rq;
}

static struct rq *context_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next)
{
	prepare_task_switch(rq, prev, next);

	// A kernel thread borrows the address space of the task before it; a user task's own is
	// switched to, and a borrowed one is given back after the switch, on the new stack.
	if (!next->mm) {
		// Not built yet: lazy TLB mode (enter_lazy_tlb).
		next->active_mm = prev->active_mm;
		if (prev->mm)
			mmgrab(prev->active_mm);
		else
			prev->active_mm = nullptr;
	} else {
		// Not built yet: user address spaces (switch_mm_irqs_off, membarrier state, reclaim
		// marks); no task has one yet.
		if (!prev->mm) {
			rq->prev_mm = prev->active_mm;
			prev->active_mm = nullptr;
		}
	}

	switch_to(prev, next, prev);
	barrier();
	return finish_task_switch(prev);
}

// The core of every switch: prev gives up the CPU (blocking if it set a sleep state and mode is
// normal) and the highest-priority runnable task runs next.
static void __schedule(int sched_mode)
{
	struct rq *rq = this_rq();
	struct task_struct *prev = rq->curr;
	struct task_struct *next;
	struct rq_flags rf;
	bool preempt = sched_mode == SCHED_MODE_PREEMPT;

	schedule_debug(prev);

	local_irq_disable();
	// Not built yet: RCU (rcu_note_context_switch).
	rq_lock(rq, &rf);

	__schedule_update_rq_clock(rq);

	unsigned long *switch_count = &prev->nivcsw;
	unsigned int prev_state = READ_ONCE(prev->__state);

	if (sched_mode == SCHED_MODE_IDLE) {
		if (!rq->nr_running) {
			next = prev;
			goto picked;
		}
	} else if (!preempt && prev_state) {
		if (signal_pending_state(prev_state, prev)) {
			WRITE_ONCE(prev->__state, TS_RUNNING);
			prev_state = TS_RUNNING;
		} else {
			prev->sched_contributes_to_load = (prev_state & TS_UNINTERRUPTIBLE) &&
			                                  !(prev_state & TS_NOLOAD) &&
			                                  !(prev_state & TS_FROZEN);
			int flags = DQ_SLEEP | DQ_NOCLOCK;
			if (prev_state & TS_SPECIAL_MASK)
				flags |= DQ_SPECIAL;
			if (dequeue_task(rq, prev, flags)) {
				if (prev->sched_contributes_to_load)
					rq->nr_uninterruptible++;
				if (prev->in_iowait)
					atomic_inc(&rq->nr_iowait);
				WRITE_ONCE(prev->on_rq, 0);
			}
		}
		switch_count = &prev->nvcsw;
	}

	next = pick_next_task(rq, prev, &rf);
picked:
	clear_tsk_need_resched(prev);
	clear_preempt_need_resched();

	if (likely(prev != next)) {
		rq->nr_switches++;
		WRITE_ONCE(rq->curr, next);
		++*switch_count;
		// Not built yet: migrate_disable pinning of prev to this CPU (affinity changes) and the
		// sched_switch trace point, which reports whether the switch was a preemption.
		rq = context_switch(rq, prev, next);
	} else {
		__balance_callbacks(rq);
		raw_spin_rq_unlock_irq(rq);
	}
	(void)preempt;
}

// Work-queue and io_uring workers are told when they block, and a block plug is flushed.
static inline void sched_submit_work(struct task_struct *tsk)
{
	// Not built yet: workqueue and io_uring worker hooks, and block plugs.
	(void)tsk;
}

static inline void sched_update_worker(struct task_struct *tsk)
{
	// Not built yet: workqueue and io_uring worker hooks.
	(void)tsk;
}

extern "C" __sched void schedule(void)
{
	struct task_struct *tsk = current;
	if (READ_ONCE(tsk->__state) != TS_RUNNING)
		sched_submit_work(tsk);
	do {
		__schedule(SCHED_MODE_NORMAL);
	} while (need_resched());
	sched_update_worker(tsk);
}

extern "C" __sched void schedule_idle(void)
{
	WARN_ON_ONCE(current->__state != TS_RUNNING);
	do {
		__schedule(SCHED_MODE_IDLE);
	} while (need_resched());
}

extern "C" __sched void schedule_preempt_disabled(void)
{
	schedule();
}

extern "C" __sched void preempt_schedule_irq(void)
{
	BUG_ON(preempt_count() != 0 || !irqs_disabled());
	do {
		local_irq_enable();
		__schedule(SCHED_MODE_PREEMPT);
		local_irq_disable();
	} while (need_resched());
}

extern "C" __sched void do_task_dead(void)
{
	raw_spin_lock_irq(&current->pi_lock);
	WRITE_ONCE(current->__state, TS_DEAD);
	raw_spin_unlock_irq(&current->pi_lock);
	current->flags |= TF_NOFREEZE;
	__schedule(SCHED_MODE_NORMAL);
	BUG();
	for (;;)
		cpu_relax();
}

/* -------------------------------------------------------------------------------------------- */
/* Preemption points                                                                            */

extern "C" __sched int __cond_resched(void)
{
	// A whole word of 0: no nesting and a reschedule requested.
	if (preempt_count_raw() == 0 && !irqs_disabled()) {
		do {
			__schedule(SCHED_MODE_PREEMPT);
		} while (need_resched());
		return 1;
	}
	// Not built yet: RCU (rcu_all_qs reports a quiescent state here).
	return 0;
}

extern "C" __sched int __cond_resched_lock(spinlock_t *lock)
{
	if (preempt_count_raw() != 0)
		return 0;
	spin_unlock(lock);
	if (!__cond_resched())
		cpu_relax();
	spin_lock(lock);
	return 1;
}

extern "C" __sched int __cond_resched_rwlock_read(rwlock_t *lock)
{
	if (preempt_count_raw() != 0)
		return 0;
	read_unlock(lock);
	if (!__cond_resched())
		cpu_relax();
	read_lock(lock);
	return 1;
}

extern "C" __sched int __cond_resched_rwlock_write(rwlock_t *lock)
{
	if (preempt_count_raw() != 0)
		return 0;
	write_unlock(lock);
	if (!__cond_resched())
		cpu_relax();
	write_lock(lock);
	return 1;
}

extern "C" int io_schedule_prepare(void)
{
	int old_iowait = current->in_iowait;
	current->in_iowait = 1;
	// Not built yet: block plugs (flushed before an I/O wait).
	return old_iowait;
}

extern "C" void io_schedule_finish(int token)
{
	current->in_iowait = token ? 1 : 0;
}

extern "C" __sched void io_schedule(void)
{
	int token = io_schedule_prepare();
	schedule();
	io_schedule_finish(token);
}

extern "C" __sched long io_schedule_timeout(long timeout)
{
	int token = io_schedule_prepare();
	long ret = schedule_timeout(timeout);
	io_schedule_finish(token);
	return ret;
}

extern "C" __sched void yield(void)
{
	__set_current_state(TS_RUNNING);
	do_sched_yield();
}

extern "C" void do_sched_yield(void)
{
	struct rq_flags rf;
	struct rq *rq = this_rq();
	rq_lock_irq(rq, &rf);
	current->sched_class->yield_task(rq);
	rq_unlock_irq(rq, &rf);
	schedule();
}

extern "C" void set_user_nice(struct task_struct *p, long nice)
{
	if (task_nice(p) == nice || nice < MIN_NICE || nice > MAX_NICE)
		return;
	task_rq_guard guard(p);
	struct rq *rq = guard.rq();
	update_rq_clock(rq);
	// Only static_prio is kept for real-time and deadline tasks.
	if (p->policy != SCHED_NORMAL && p->policy != SCHED_BATCH && p->policy != SCHED_IDLE) {
		p->static_prio = NICE_TO_PRIO(nice);
		return;
	}
	bool queued = task_on_rq_queued(p);
	bool running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, DQ_SAVE | DQ_NOCLOCK);
	if (running)
		p->sched_class->put_prev_task(rq, p, p);
	p->static_prio = NICE_TO_PRIO(nice);
	set_load_weight(p, true);
	int old_prio = p->prio;
	p->prio = effective_prio(p);
	if (queued)
		enqueue_task(rq, p, EQ_RESTORE | EQ_NOCLOCK);
	if (running)
		p->sched_class->set_next_task(rq, p, false);
	p->sched_class->prio_changed(rq, p, old_prio);
}

/* -------------------------------------------------------------------------------------------- */
/* Task creation and exit                                                                       */

// The fields every new task (and the boot task) starts with, whatever its parent had.
static void __sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	(void)clone_flags;
	p->on_rq = 0;
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	p->se.vlag = 0;
	p->se.rel_deadline = 0;
	INIT_LIST_HEAD(&p->se.group_node);
	p->se.cfs_rq = nullptr;
	// Not built yet: the deadline entity (the deadline class).
	INIT_LIST_HEAD(&p->rt.run_list);
	p->rt.time_slice = RR_TIMESLICE;
	INIT_HLIST_HEAD(&p->preempt_notifiers);
	p->wake_entry.u_flags = CSD_TYPE_TTWU;
	p->migration_pending = nullptr;
}

extern "C" int sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	__sched_fork(clone_flags, p);
	// Ordinary wake-ups cannot reach the task until wake_up_new_task.
	p->__state = TS_NEW;
	// A priority boost of the parent is not inherited.
	p->prio = current->normal_prio;

	sched_fork_reset_policy(p);

	if (p->prio < 0)
		return -EAGAIN;
	if (p->prio < MAX_RT_PRIO)
		p->sched_class = &rt_sched_class;
	else
		p->sched_class = &fair_sched_class;

	// Not built yet: load tracking (init_entity_runnable_average of the fair entity).

	p->sched_info = {};
	p->on_cpu = 0;
	// Not built yet: the real-time push list and deadline push tree (their classes).
	return 0;
}

extern "C" int sched_cgroup_fork(struct task_struct *p, struct kernel_clone_args *kargs)
{
	(void)kargs;
	unsigned long flags;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	// Not built yet: task groups; every task belongs to the root group.
	p->sched_task_group = nullptr;
	__set_task_cpu(p, smp_processor_id());
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	return 0;
}

extern "C" void sched_cancel_fork(struct task_struct *)
{
}

extern "C" void sched_post_fork(struct task_struct *)
{
}

// The CPU a waking or new task goes to: the class chooses unless the task is bound to one CPU.
extern "C" int select_task_rq(struct task_struct *p, int cpu, int *wake_flags)
{
	if (p->nr_cpus_allowed > 1 && !p->migration_disabled) {
		cpu = p->sched_class->select_task_rq(p, cpu, *wake_flags);
		*wake_flags |= WAKE_RQ_SELECTED;
	} else {
		cpu = (int)cpumask_first(p->cpus_ptr);
	}
	// Not built yet: CPU hotplug; an allowed CPU is one of the mask that is online.
	if (unlikely(!cpumask_test_cpu((unsigned int)cpu, p->cpus_ptr) || !cpu_online(cpu)))
		cpu = select_fallback_rq(task_cpu(p), p);
	return cpu;
}

extern "C" void wake_up_new_task(struct task_struct *p)
{
	struct rq_flags rf;
	int wake_flags = WAKE_FORK;

	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	WRITE_ONCE(p->__state, TS_RUNNING);
	p->recent_used_cpu = (int)task_cpu(p);
	__set_task_cpu(p, (unsigned int)select_task_rq(p, (int)task_cpu(p), &wake_flags));
	struct rq *rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	// Not built yet: load tracking (post_init_entity_util_avg of the new entity).
	activate_task(rq, p, EQ_NOCLOCK | EQ_INITIAL);
	// Not built yet: the sched_wakeup_new trace point.
	wakeup_preempt(rq, p, wake_flags);
	if (p->sched_class->task_woken)
		p->sched_class->task_woken(rq, p);
	task_rq_unlock(rq, p, &rf);
}

extern "C" void schedule_tail(struct task_struct *prev)
{
	finish_task_switch(prev);
	// Not built yet: user space (storing the thread ID at set_child_tid, signal-flag recompute).
}

/* -------------------------------------------------------------------------------------------- */
/* The tick and statistics                                                                      */

/* From the timer tick on every CPU, interrupts off: charge the running task, which may end its slice. */
extern "C" void sched_tick(void)
{
	struct rq *rq = this_rq();
	struct rq_flags rf;

	// Not built yet: CPU isolation and frequency invariance (arch_scale_freq_tick on housekeeping CPUs).
	sched_clock_tick();

	rq_lock(rq, &rf);
	struct task_struct *curr = rq->curr;
	update_rq_clock(rq);
	curr->sched_class->task_tick(rq, curr, 0);
	// Not built yet: load averages (calc_global_load_tick).
	rq_unlock(rq, &rf);

	// Not built yet: performance events (perf_event_task_tick), workqueue concurrency management
	// (wq_worker_tick) and the load balancer's trigger.
}

extern "C" u32 nr_running(void)
{
	u32 sum = 0;
	unsigned int cpu;
	for_each_online_cpu(cpu)
		sum += READ_ONCE(cpu_rq(cpu)->nr_running);
	return sum;
}

extern "C" u64 nr_context_switches_cpu(int cpu)
{
	return READ_ONCE(cpu_rq(cpu)->nr_switches);
}

extern "C" u64 nr_context_switches(void)
{
	u64 sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		sum += READ_ONCE(cpu_rq(cpu)->nr_switches);
	return sum;
}

extern "C" u32 nr_iowait_cpu(int cpu)
{
	return (u32)atomic_read(&cpu_rq(cpu)->nr_iowait);
}

extern "C" u32 nr_iowait(void)
{
	u32 sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		sum += nr_iowait_cpu((int)cpu);
	return sum;
}

extern "C" bool single_task_running(void)
{
	return this_rq()->nr_running == 1;
}

extern "C" u64 task_sched_runtime(struct task_struct *p)
{
	if (!p->on_cpu || !task_on_rq_queued(p))
		return p->se.sum_exec_runtime;
	task_rq_guard guard(p);
	struct rq *rq = guard.rq();
	if (task_current(rq, p) && task_on_rq_queued(p)) {
		update_rq_clock(rq);
		p->sched_class->update_curr(rq);
	}
	return p->se.sum_exec_runtime;
}

extern "C" unsigned long get_wchan(struct task_struct *p)
{
	if (!p || p == current)
		return 0;
	unsigned long ip = 0;
	unsigned long flags;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	unsigned int state = READ_ONCE(p->__state);
	if (state != TS_RUNNING && state != TS_WAKING && !p->on_rq) {
		ip = __get_wchan(p);
	}
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	return ip;
}

extern "C" int in_sched_functions(unsigned long addr)
{
	return in_lock_functions(addr) ||
	       (addr >= (unsigned long)__sched_text_start && addr < (unsigned long)__sched_text_end);
}

/* -------------------------------------------------------------------------------------------- */
/* Initialisation                                                                               */

static void __init sched_check_class_order(void)
{
	if (!sched_class_above(&stop_sched_class, &dl_sched_class) ||
	    !sched_class_above(&dl_sched_class, &rt_sched_class) ||
	    !sched_class_above(&rt_sched_class, &fair_sched_class) ||
	    !sched_class_above(&fair_sched_class, &idle_sched_class) ||
	    __sched_class_highest != &stop_sched_class || __sched_class_lowest != &idle_sched_class + 1)
		panic("sched: scheduling classes out of order");
}

extern "C" void __init sched_init(void)
{
	sched_check_class_order();
	wait_bit_init();
	// Not built yet: task groups, root domains and real-time bandwidth (the root group's
	// arrays, shares and bandwidth; the "task_group" cache; the default root domain).

	unsigned int i;
	for_each_possible_cpu(i) {
		struct rq *rq = cpu_rq(i);
		raw_spin_lock_init(&rq->__lock);
		rq->nr_running = 0;
		rq->calc_load_active = 0;
		rq->calc_load_update = jiffies + LOAD_FREQ;
		init_cfs_rq(&rq->cfs);
		rq->cfs.rq = rq;
		INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
		rq->cpu_capacity = SCHED_CAPACITY_SCALE;
		rq->balance_callback = nullptr;
		rq->next_balance = jiffies;
		rq->cpu = (int)i;
		rq->online = 0;
		rq->idle_stamp = 0;
		rq->avg_idle = 2 * SYSCTL_SCHED_MIGRATION_COST;
		rq->max_idle_balance_cost = SYSCTL_SCHED_MIGRATION_COST;
		INIT_LIST_HEAD(&rq->cfs_tasks);
		// Not built yet: the preemption timer and its cross-CPU call (high-resolution timers),
		// the fair server (deadline class), CPU removal's balance-push record.
		atomic_set(&rq->nr_iowait, 0);
	}

	struct task_struct *boot = current;
	set_load_weight(boot, false);
	boot->se.slice = sysctl_sched_base_slice;
	// Not built yet: lazy TLB mode for the boot task's borrowed address space.
	/* The boot task is a kernel thread: it gets the record kernel threads carry. */
	if (WARN_ON(!set_kthread_struct(boot)))
		panic("sched_init: cannot allocate the boot task's kernel-thread record");

	__sched_fork(0, boot);
	init_idle(boot, (int)smp_processor_id());

	// Not built yet: the global load average, the idle-thread registry and balance push.
	init_sched_fair_class();
	scheduler_running = 1;
}

static int __init migration_init(void)
{
	// Not built yet: load averages and the load balancer's interval.
	return 0;
}
early_initcall(migration_init);

extern "C" void __init sched_init_smp(void)
{
	// Not built yet: scheduling domains and CPU isolation (the init task stays where it is),
	// and the real-time and deadline classes' per-CPU masks.
	sched_init_granularity();
}

static int __init sched_core_sysctl_init(void)
{
	// Not built yet: sysctl tables ("sched_core_sysctls" under "kernel", empty).
	return 0;
}
late_initcall(sched_core_sysctl_init);

static int __init setup_sched_thermal_decay_shift(char *)
{
	pr_warn("Ignoring the deprecated sched_thermal_decay_shift= option\n");
	return 1;
}
__setup("sched_thermal_decay_shift=", setup_sched_thermal_decay_shift);
