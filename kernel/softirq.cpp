// Softirqs and tasklets: the second level of interrupt work, run at hard-interrupt exit, when a
// task re-enables bottom halves, or in the per-CPU "ksoftirqd/%u" thread when there is too much
// to finish at interrupt exit. Also the hard-interrupt bracket irq_enter/irq_exit.
#include <zorvo/init.h>
#include <zorvo/interrupt.h>
#include <zorvo/hardirq.h>
#include <zorvo/bottom_half.h>
#include <zorvo/kernel_stat.h>
#include <zorvo/bug.h>
#include <zorvo/printk.h>
#include <zorvo/jiffies.h>
#include <zorvo/sched.h>
#include <zorvo/kthread.h>
#include <zorvo/cpumask.h>
#include <zorvo/wait_bit.h>
#include <zorvo/percpu.h>
#include <zorvo/smp.h>
#include <zorvo/lockdep.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <asm/irq_stack.h>

#undef pr_fmt
#define pr_fmt(fmt) "softirq: " fmt

const char *const softirq_to_name[NR_SOFTIRQS] = {"HI",	  "TIMER",   "NET_TX", "NET_RX",  "BLOCK",
						  "IRQ_POLL", "TASKLET", "SCHED",  "HRTIMER", "RCU"};

static struct softirq_action softirq_vec[NR_SOFTIRQS];

DEFINE_PER_CPU(struct task_struct *, ksoftirqd);
DEFINE_PER_CPU(struct kernel_stat, kstat);

/* The per-CPU tasklet lists; touched only by their CPU with interrupts off. */
static DEFINE_PER_CPU(struct tasklet_head, tasklet_vec);
static DEFINE_PER_CPU(struct tasklet_head, tasklet_hi_vec);

/* At most this many passes of the loop per call before the rest goes to ksoftirqd. */
#define MAX_SOFTIRQ_RESTART 10

/* Wakes this CPU's softirq thread, if it exists and is not already running. */
static void wakeup_softirqd(void)
{
	struct task_struct *tsk = this_cpu_ksoftirqd();

	if (tsk)
		wake_up_process(tsk);
}

extern "C" void open_softirq(int nr, void (*action)(void))
{
	softirq_vec[nr].action = action;
}

/*
 * Not built yet: the softirq and tasklet trace events (softirq_raise, softirq_entry, softirq_exit,
 * tasklet_entry, tasklet_exit); raising and running vectors and tasklets is not traced.
 */
extern "C" void __raise_softirq_irqoff(unsigned int nr)
{
	lockdep_assert_irqs_disabled();
	or_softirq_pending(1U << nr);
}

extern "C" void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	// In interrupt context the softirq runs on the way out (interrupt exit or bottom-half
	// enable); from task context nothing else would run it soon, so the thread is woken.
	if (!in_interrupt())
		wakeup_softirqd();
}

extern "C" void raise_softirq(unsigned int nr)
{
	unsigned long flags = arch_local_irq_save();
	raise_softirq_irqoff(nr);
	arch_local_irq_restore(flags);
}

/*
 * The softirq loop. Entered and left with interrupts off; handlers run with interrupts on and
 * SOFTIRQ_OFFSET in the preemption counter, so softirqs never nest on one CPU.
 */
static void handle_softirqs(bool ksirqd)
{
	unsigned long end = jiffies + 1;
	int max_restart = MAX_SOFTIRQ_RESTART;

	// Not built yet: the task's reclaim-context flag (PF_MEMALLOC), which the loop clears while
	// handlers run and restores afterwards; tasks carry no such flag yet.
	u32 pending = local_softirq_pending();
	__preempt_count_add((int)SOFTIRQ_OFFSET);

restart:
	set_softirq_pending(0);
	local_irq_enable();

	struct softirq_action *h = softirq_vec;
	while (pending) {
		int softirq_bit = __builtin_ffs((int)pending);
		h += softirq_bit - 1;
		unsigned int vec_nr = (unsigned int)(h - softirq_vec);
		int prev_count = preempt_count();

		kstat_incr_softirqs_this_cpu(vec_nr);
		h->action();
		int now_count = preempt_count();
		if (unlikely(prev_count != now_count)) {
			pr_err("huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n", vec_nr,
			       softirq_to_name[vec_nr], (void *)h->action, (unsigned int)prev_count,
			       (unsigned int)now_count);
			// Put the count back, keeping the live need-resched bit.
			preempt_count_set((preempt_count_raw() & PREEMPT_NEED_RESCHED) | (unsigned int)prev_count);
		}
		h++;
		pending >>= softirq_bit;
	}

	if (ksirqd) {
		// Not built yet: RCU's quiescent-state report from the softirq thread (rcu_softirq_qs);
		// RCU has no grace-period machinery to report to.
	}

	local_irq_disable();
	pending = local_softirq_pending();
	if (pending) {
		if (time_before(jiffies, end) && !need_resched() && --max_restart)
			goto restart;
		wakeup_softirqd();
	}

	__preempt_count_sub((int)SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
}

extern "C" __section(".softirqentry.text") void __do_softirq(void)
{
	handle_softirqs(false);
}

static void do_softirq_on_stack(void *arg)
{
	(void)arg;
	__do_softirq();
}

extern "C" void do_softirq(void)
{
	if (in_interrupt())
		return;

	unsigned long flags = arch_local_irq_save();
	if (local_softirq_pending()) {
		// On the interrupt stack: handlers may nest deep, and a task's stack is small.
		if (raw_cpu_read(pcpu_hot.hardirq_stack_ptr) && !raw_cpu_read(pcpu_hot.hardirq_stack_inuse))
			call_on_irqstack(do_softirq_on_stack, nullptr);
		else
			__do_softirq();
	}
	arch_local_irq_restore(flags);
}

extern "C" void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	WARN_ON_ONCE(in_hardirq());
	// Bottom halves become enabled while preemption stays off, so the softirqs run on this CPU.
	__preempt_count_sub((int)cnt - 1);
	if (unlikely(!in_interrupt() && local_softirq_pending()))
		do_softirq();
	__preempt_count_sub(1);
}

extern "C" void _local_bh_enable(void)
{
	WARN_ON_ONCE(in_hardirq());
	__preempt_count_sub((int)SOFTIRQ_DISABLE_OFFSET);
}

extern "C" void irq_enter_rcu(void)
{
	__irq_enter_raw();
	if (is_idle_task(current) && hardirq_count() == HARDIRQ_OFFSET && irq_count() == HARDIRQ_OFFSET) {
		// Not built yet: the one-shot tick's catch-up on leaving idle (tick_irq_enter); the
		// tick is periodic, so there is nothing to catch up.
	}
}

extern "C" void irq_enter(void)
{
	// Not built yet: context tracking (ct_irq_enter); there is nothing to tell it.
	irq_enter_rcu();
}

static inline void __irq_exit_rcu(void)
{
	lockdep_assert_irqs_disabled();
	__preempt_count_sub((int)HARDIRQ_OFFSET);
	// Not built yet: forced interrupt threading ("threadirqs"), under which only ksoftirqd runs
	// the softirqs of interrupt exit; here interrupt exit always runs them itself.
	if (!in_interrupt() && local_softirq_pending())
		handle_softirqs(false);
}

extern "C" void irq_exit_rcu(void)
{
	local_irq_disable();
	__irq_exit_rcu();
}

extern "C" void irq_exit(void)
{
	local_irq_disable();
	__irq_exit_rcu();
	// Not built yet: context tracking (ct_irq_exit).
}

/* ---- Tasklets ---- */

static void __tasklet_schedule_common(struct tasklet_struct *t, struct tasklet_head __percpu *headp,
				      unsigned int softirq_nr)
{
	unsigned long flags = arch_local_irq_save();
	struct tasklet_head *head = this_cpu_ptr(headp);

	t->next = nullptr;
	*head->tail = t;
	head->tail = &t->next;
	raise_softirq_irqoff(softirq_nr);
	arch_local_irq_restore(flags);
}

extern "C" void __tasklet_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_vec, TASKLET_SOFTIRQ);
}

extern "C" void __tasklet_hi_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_hi_vec, HI_SOFTIRQ);
}

static bool tasklet_clear_sched(struct tasklet_struct *t)
{
	if (test_and_clear_bit(TASKLET_STATE_SCHED, &t->state)) {
		wake_up_var(&t->state);
		return true;
	}
	WARN_ONCE(1, "tasklet SCHED state not set: %s %pS\n", t->use_callback ? "callback" : "func",
		  t->use_callback ? (void *)t->callback : (void *)t->func);
	return false;
}

static bool tasklet_trylock(struct tasklet_struct *t)
{
	return !test_and_set_bit(TASKLET_STATE_RUN, &t->state);
}

static void tasklet_action_common(struct tasklet_head *tl_head, unsigned int softirq_nr)
{
	local_irq_disable();
	struct tasklet_struct *list = tl_head->head;
	tl_head->head = nullptr;
	tl_head->tail = &tl_head->head;
	local_irq_enable();

	while (list) {
		struct tasklet_struct *t = list;
		list = list->next;

		if (tasklet_trylock(t)) {
			if (!atomic_read(&t->count)) {
				if (tasklet_clear_sched(t)) {
					if (t->use_callback)
						t->callback(t);
					else
						t->func(t->data);
				}
				tasklet_unlock(t);
				continue;
			}
			tasklet_unlock(t);
		}

		// Running on another CPU, or disabled: queue it again for a later pass.
		local_irq_disable();
		t->next = nullptr;
		*tl_head->tail = t;
		tl_head->tail = &t->next;
		__raise_softirq_irqoff(softirq_nr);
		local_irq_enable();
	}
}

static void tasklet_action(void)
{
	// Not built yet: the bottom-half workqueue pools (workqueue_softirq_action).
	tasklet_action_common(this_cpu_ptr(&tasklet_vec), TASKLET_SOFTIRQ);
}

static void tasklet_hi_action(void)
{
	// Not built yet: the bottom-half workqueue pools (workqueue_softirq_action).
	tasklet_action_common(this_cpu_ptr(&tasklet_hi_vec), HI_SOFTIRQ);
}

extern "C" void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *))
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->use_callback = true;
	t->callback = callback;
	t->data = 0;
}

extern "C" void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->use_callback = false;
	t->func = func;
	t->data = data;
}

extern "C" void tasklet_unlock(struct tasklet_struct *t)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
	clear_bit(TASKLET_STATE_RUN, &t->state);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_var(&t->state);
}

extern "C" void tasklet_unlock_wait(struct tasklet_struct *t)
{
	wait_var_event(&t->state, !test_bit(TASKLET_STATE_RUN, &t->state));
}

extern "C" void tasklet_unlock_spin_wait(struct tasklet_struct *t)
{
	while (test_bit(TASKLET_STATE_RUN, &t->state))
		cpu_relax();
}

extern "C" void tasklet_kill(struct tasklet_struct *t)
{
	if (in_interrupt())
		pr_notice("Attempt to kill tasklet from interrupt\n");

	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		wait_var_event(&t->state, !test_bit(TASKLET_STATE_SCHED, &t->state));

	tasklet_unlock_wait(t);
	tasklet_clear_sched(t);
}

extern "C" void __init softirq_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		per_cpu(tasklet_vec, cpu).tail = &per_cpu(tasklet_vec, cpu).head;
		per_cpu(tasklet_hi_vec, cpu).tail = &per_cpu(tasklet_hi_vec, cpu).head;
	}
	open_softirq(TASKLET_SOFTIRQ, tasklet_action);
	open_softirq(HI_SOFTIRQ, tasklet_hi_action);
}

/* ---- ksoftirqd ---- */

static int ksoftirqd_should_run(unsigned int cpu)
{
	(void)cpu;
	return local_softirq_pending();
}

static void run_ksoftirqd(unsigned int cpu)
{
	(void)cpu;
	local_irq_disable();
	if (local_softirq_pending()) {
		handle_softirqs(true);
		local_irq_enable();
		__cond_resched();
		return;
	}
	local_irq_enable();
}

/*
 * The thread's body, as the per-CPU thread facility would run it: sleep until there is work,
 * run it, repeat.
 */
static int ksoftirqd_thread(void *data)
{
	unsigned int cpu = (unsigned int)(unsigned long)data;

	while (!kthread_should_stop()) {
		set_current_state(TS_INTERRUPTIBLE);
		if (!ksoftirqd_should_run(cpu)) {
			schedule();
			continue;
		}
		__set_current_state(TS_RUNNING);
		run_ksoftirqd(cpu);
	}
	__set_current_state(TS_RUNNING);
	return 0;
}

static int __init spawn_ksoftirqd(void)
{
	// Not built yet: the per-CPU hot-plug thread facility and CPU hot-plug states
	// ("softirq:dead" with takeover_tasklets); only the boot CPU runs, so its thread is made here.
	unsigned int cpu = (unsigned int)smp_processor_id();
	struct task_struct *tsk = kthread_create_on_cpu(ksoftirqd_thread, (void *)(unsigned long)cpu, cpu, "ksoftirqd/%u");

	BUG_ON(IS_ERR(tsk));
	per_cpu(ksoftirqd, cpu) = tsk;
	wake_up_process(tsk);
	return 0;
}
early_initcall(spawn_ksoftirqd);
