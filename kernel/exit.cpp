// Task exit. Only the part that kernel threads need is built: the exiting task tells whoever waits
// on its vfork completion, unlinks itself, and switches away for the last time; the scheduler then
// drops its last reference and the record and stack are freed.
#include <zorvo/bug.h>
#include <zorvo/completion.h>
#include <zorvo/panic.h>
#include <zorvo/preempt.h>
#include <zorvo/pid.h>
#include <zorvo/printk.h>
#include <zorvo/rcupdate.h>
#include <zorvo/rculist.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>
#include <zorvo/sched/task.h>
#include <zorvo/spinlock.h>
#include <asm/irqflags.h>

/* Wakes the task waiting for this one to leave its address space (vfork) or to end (kthread_stop). */
static void complete_vfork_done(struct task_struct *tsk)
{
	struct completion *vfork;

	task_lock(tsk);
	vfork = tsk->vfork_done;
	if (likely(vfork)) {
		tsk->vfork_done = nullptr;
		complete(vfork);
	}
	task_unlock(tsk);
}

extern "C" void release_task(struct task_struct *p)
{
	// Not built yet: the rest of reaping (per-user process counts, cgroups, tracing, CPU
	// timers, group statistics, signal tables, a zombie leader released after its last thread).
	write_lock_irq(&tasklist_lock);
	/* The action table goes with the last task using it; the group record with the last release. */
	struct sighand_struct *sighand = p->sighand;
	spin_lock(&sighand->siglock);
	p->sighand = nullptr;
	spin_unlock(&sighand->siglock);
	__cleanup_sighand(sighand);
	thread_count--;
	detach_pid(p, PIDTYPE_PID);
	if (thread_group_leader(p)) {
		detach_pid(p, PIDTYPE_TGID);
		detach_pid(p, PIDTYPE_PGID);
		detach_pid(p, PIDTYPE_SID);
		list_del_rcu(&p->tasks);
		list_del_init(&p->sibling);
		this_cpu_dec(process_count);
	}
	write_unlock_irq(&tasklist_lock);
	put_task_struct_rcu_user(p);
}

/* Oopses since boot, and the count that panics ("kernel.oops_limit"; 0 disables it). */
static unsigned int oops_count;
static unsigned int oops_limit = 10000;
// Not built yet: sysctls and sysfs; oops_limit keeps its default and oops_count is not shown.

extern "C" __noreturn void make_task_dead(int signr)
{
	struct task_struct *tsk = current;
	unsigned int limit;

	if (unlikely(in_interrupt()))
		panic("Aiee, killing interrupt handler!");
	if (unlikely(!tsk->pid))
		panic("Attempted to kill the idle task!");

	if (unlikely(irqs_disabled())) {
		pr_info("note: %s[%d] exited with irqs disabled\n", current->comm, task_pid_nr(current));
		local_irq_enable();
	}
	if (unlikely(in_atomic())) {
		pr_info("note: %s[%d] exited with preempt_count %d\n", current->comm,
		        task_pid_nr(current), preempt_count());
		preempt_count_set(preempt_count_raw() & PREEMPT_NEED_RESCHED);
	}

	limit = READ_ONCE(oops_limit);
	if (__atomic_add_fetch(&oops_count, 1, __ATOMIC_RELAXED) >= limit && limit)
		panic("Oopsed too often (kernel.oops_limit is %d)", limit);

	if (unlikely(tsk->flags & TF_EXITING)) {
		pr_alert("Fixing recursive fault but reboot is needed!\n");
		// Not built yet: futexes (the recursive exit's release of the futex state).
		tsk->exit_state = EXIT_DEAD;
		/* Never freed: its record may be half torn down. */
		refcount_inc(&tsk->rcu_users);
		do_task_dead();
	}

	do_exit(signr);
}

extern "C" __noreturn void do_exit(long code)
{
	struct task_struct *tsk = current;

	WARN_ON(irqs_disabled());
	tsk->flags |= TF_EXITING;
	if (unlikely(is_global_init(tsk)))
		panic("Attempted to kill init! exitcode=0x%08lx\n", (unsigned long)code);
	tsk->exit_code = (int)code;

	/*
	 * Not built yet: exit and wait. Group exit, core-dump rendezvous, tracing, seccomp, timers,
	 * performance events, files, file-system context, namespaces, address spaces, reparenting of
	 * children and parent notification are left out: only kernel threads exit, they own none of
	 * these, and nobody waits for them (kthreadd ignores SIGCHLD), so they are reaped at once.
	 */
	complete_vfork_done(tsk);

	write_lock_irq(&tasklist_lock);
	tsk->exit_state = EXIT_DEAD;
	write_unlock_irq(&tasklist_lock);
	release_task(tsk);

	/* The scheduler drops the last reference after switching away for good. */
	do_task_dead();
}
