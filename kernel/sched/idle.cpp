// The idle loop, the idle class and the set-up of a CPU's idle task.
#include "sched.h"
#include <zorvo/kthread.h>
#include <zorvo/cpu.h>
#include <zorvo/init.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <zorvo/sched/idle.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/special_insns.h>

// While non-zero every CPU polls instead of entering a hardware idle state.
int idle_force_poll;

extern "C" void cpu_idle_poll_ctrl(bool enable)
{
	if (enable) {
		idle_force_poll++;
	} else {
		idle_force_poll--;
		WARN_ON_ONCE(idle_force_poll < 0);
	}
}

static inline void current_set_polling(void)
{
	set_bit(TF_POLLING_IDLE, &current->thread_info.flags);
}

// Clears the polling bit, then re-tests need-resched: a remote CPU that saw the bit set may have
// set need-resched instead of interrupting, and that must not be slept through.
static inline bool current_clr_polling_and_test(void)
{
	clear_bit(TF_POLLING_IDLE, &current->thread_info.flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return need_resched();
}

static inline void current_clr_polling(void)
{
	clear_bit(TF_POLLING_IDLE, &current->thread_info.flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// Not built yet: the clock-event broadcast of deep idle states; no CPU's event has expired.
static inline bool tick_check_broadcast_expired(void)
{
	return false;
}

static __cpuidle void cpu_idle_poll(void)
{
	// Not built yet: the cpu_idle trace event and idle context tracking.
	local_irq_enable();
	while (!test_tsk_need_resched(current) && (idle_force_poll || tick_check_broadcast_expired()))
		cpu_relax();
	local_irq_disable();
	local_irq_enable();
}

// The architecture's idle routine: halt until the next interrupt, enabling interrupts atomically
// with the halt so that one arriving in between is not slept through.
static __cpuidle void arch_cpu_idle(void)
{
	asm volatile("sti; hlt" ::: "memory");
}

extern "C" __cpuidle void default_idle_call(void)
{
	if (!current_clr_polling_and_test()) {
		// Not built yet: tick broadcast, the cpu_idle trace event and idle context tracking.
		arch_cpu_idle();
		local_irq_disable();
	}
	local_irq_enable();
}

// Not built yet: the cpuidle framework (drivers, governors, forced latency limits); the CPU
// always takes the default idle call.
static void cpuidle_idle_call(void)
{
	if (need_resched()) {
		local_irq_enable();
		return;
	}
	default_idle_call();
	current_set_polling();
	if (WARN_ON_ONCE(irqs_disabled()))
		local_irq_enable();
}

extern "C" void do_idle(void)
{
	current_set_polling();
	while (!need_resched()) {
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		local_irq_disable();
		// Not built yet: CPU hotplug (an offline CPU reports its idle task dead and plays dead).
		// The architecture's idle-entry and idle-exit hooks do nothing.
		if (idle_force_poll || tick_check_broadcast_expired())
			cpu_idle_poll();
		else
			cpuidle_idle_call();
	}
	// Fold the pending need-resched into the preempt count.
	set_preempt_need_resched();
	current_clr_polling();
	// Not built yet: the cross-CPU call queue (flush_smp_call_function_queue), which would run
	// wake-ups queued for this CPU.
	schedule_idle();
}

extern "C" void __noreturn cpu_startup_entry(enum cpuhp_state state)
{
	(void)state;
	current->flags |= TF_IDLE_TASK;
	// Not built yet: CPU hotplug states (cpuhp_online_idle).
	for (;;)
		do_idle();
}

extern "C" bool cpu_in_idle(unsigned long pc)
{
	return pc >= (unsigned long)__cpuidle_text_start && pc < (unsigned long)__cpuidle_text_end;
}

extern "C" void sched_idle_set_state(void *idle_state)
{
	this_rq()->idle_state = idle_state;
}

extern "C" void init_idle(struct task_struct *idle, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&idle->pi_lock, flags);
	raw_spin_rq_lock(rq);

	idle->__state = TS_RUNNING;
	idle->se.exec_start = sched_clock();
	idle->flags |= TF_KERNEL_THREAD | TF_NO_AFFINITY_CHANGE;
	kthread_set_per_cpu(idle, cpu);
	// Not built yet: the common affinity handler; the mask is set directly.
	cpumask_clear(&idle->cpus_mask);
	cpumask_set_cpu((unsigned int)cpu, &idle->cpus_mask);
	idle->cpus_ptr = &idle->cpus_mask;
	idle->nr_cpus_allowed = 1;
	__set_task_cpu(idle, (unsigned int)cpu);

	rq->idle = idle;
	rq->curr = idle;
	idle->on_rq = ON_RQ_QUEUED;
	idle->on_cpu = 1;

	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&idle->pi_lock, flags);

	per_cpu(pcpu_hot.preempt_count, cpu) = (int)PREEMPT_ENABLED;
	idle->sched_class = &idle_sched_class;
	// Not built yet: virtual CPU-time accounting (vtime_init_idle).
	snprintf(idle->comm, sizeof(idle->comm), "%s/%d", "swapper", cpu);
}

/* -------------------------------------------------------------------------------------------- */
/* The idle class                                                                               */

static int select_task_rq_idle(struct task_struct *p, int, int)
{
	return (int)task_cpu(p);
}

static int balance_idle(struct rq *, struct task_struct *, struct rq_flags *)
{
	// The balance pass stops before the idle class.
	WARN_ON_ONCE(1);
	return 1;
}

static void wakeup_preempt_idle(struct rq *rq, struct task_struct *, int)
{
	resched_curr(rq);
}

static void put_prev_task_idle(struct rq *rq, struct task_struct *prev, struct task_struct *)
{
	// Not built yet: the fair server (idle time charged to it while it runs deferred).
	prev->se.exec_start = rq_clock_task(rq);
}

extern "C" void set_next_task_idle(struct rq *rq, struct task_struct *next, bool)
{
	// Not built yet: SMT idle-core hints, and the utilisation sums that decide whether idle time
	// is lost to the load-tracking clock (taken as below the threshold).
	next->se.exec_start = rq_clock_task(rq);
	rq->clock_pelt = rq->clock_task;
	rq->clock_idle = rq->clock;
	rq->clock_pelt_idle = rq->clock_pelt - rq->lost_idle_time;
}

extern "C" struct task_struct *pick_task_idle(struct rq *rq)
{
	return rq->idle;
}

// The idle task never blocks: a dequeue is reported and refused.
static bool dequeue_task_idle(struct rq *rq, struct task_struct *, int)
{
	raw_spin_rq_unlock_irq(rq);
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	raw_spin_rq_lock_irq(rq);
	return true;
}

static void task_tick_idle(struct rq *, struct task_struct *, int)
{
}

static void switched_to_idle(struct rq *, struct task_struct *)
{
	BUG();
}

static void prio_changed_idle(struct rq *, struct task_struct *, int)
{
	BUG();
}

static void update_curr_idle(struct rq *)
{
}

DEFINE_SCHED_CLASS(idle) = {
	.dequeue_task = dequeue_task_idle,
	.wakeup_preempt = wakeup_preempt_idle,
	.balance = balance_idle,
	.pick_task = pick_task_idle,
	.put_prev_task = put_prev_task_idle,
	.set_next_task = set_next_task_idle,
	.select_task_rq = select_task_rq_idle,
	// Not built yet: affinity changes (the common set_cpus_allowed handler).
	.task_tick = task_tick_idle,
	.switched_to = switched_to_idle,
	.prio_changed = prio_changed_idle,
	.update_curr = update_curr_idle,
};

// Not built yet: idle injection (play_idle_precise and idle_inject_timer_fn need the cpuidle
// framework); the caller gets no idle time injected.
extern "C" void play_idle_precise(u64 duration_ns, u64 latency_ns)
{
	(void)duration_ns;
	(void)latency_ns;
}
