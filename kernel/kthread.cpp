// Kernel threads. A creator never forks a thread itself: it queues a request and wakes kthreadd
// (process 2), which forks the thread from its own clean context. The new thread reports back
// and sleeps until its creator wakes or stops it. Stop and park are cooperative: the thread polls
// kthread_should_stop and kthread_should_park.
#include <stdarg.h>
#include <zorvo/bug.h>
#include <zorvo/cgroup.h>
#include <zorvo/completion.h>
#include <zorvo/cpumask.h>
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/kthread.h>
#include <zorvo/list.h>
#include <zorvo/preempt.h>
#include <zorvo/printk.h>
#include <zorvo/sched.h>
#include <zorvo/sched/isolation.h>
#include <zorvo/sched/signal.h>
#include <zorvo/sched/task.h>
#include <zorvo/slab.h>
#include <zorvo/spinlock.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <zorvo/uaccess.h>

extern "C" {
struct task_struct *kthreadd_thread;
}

/* One creation request, owned by its creator until kthreadd or the new thread takes it over. */
struct kthread_create_info {
	char *full_name;
	int (*threadfn)(void *data);
	void *data;
	int node;
	/* The new task or an error pointer. */
	struct task_struct *result;
	/* Exchanged with NULL by whichever side gives up first: that side does not free the request. */
	struct completion *done;
	struct list_head list;
};

static DEFINE_SPINLOCK(kthread_create_requests_lock);
/* Pending requests; protected by kthread_create_requests_lock. */
static LIST_HEAD(kthread_create_requests);

/* Hands the request over: exactly one side sees the old value and owns what follows. */
static struct completion *take_done(struct kthread_create_info *create)
{
	return __atomic_exchange_n(&create->done, nullptr, __ATOMIC_ACQ_REL);
}

static struct kthread *to_kthread(struct task_struct *k)
{
	WARN_ON(!(k->flags & TF_KERNEL_THREAD));
	return (struct kthread *)k->worker_private;
}

/* For tasks that may not be kernel threads (or be on their way out): no warning. */
static struct kthread *__to_kthread(struct task_struct *p)
{
	void *kthread = p->worker_private;

	if (kthread && !(p->flags & TF_KERNEL_THREAD))
		kthread = nullptr;
	return (struct kthread *)kthread;
}

extern "C" void get_kthread_comm(char *buf, size_t buf_size, struct task_struct *tsk)
{
	struct kthread *kthread = to_kthread(tsk);

	const char *name = kthread && kthread->full_name ? kthread->full_name : tsk->comm;
	ssize_t n = strscpy(buf, name, buf_size);

	if (n < 0)
		return; /* cut to buf_size - 1 characters: nothing left to pad */
	memset(buf + n, 0, buf_size - (size_t)n);
}

extern "C" bool set_kthread_struct(struct task_struct *p)
{
	struct kthread *kthread;

	if (WARN_ON_ONCE(to_kthread(p)))
		return false;

	kthread = (struct kthread *)kzalloc(sizeof(*kthread), GFP_KERNEL);
	if (!kthread)
		return false;

	init_completion(&kthread->exited);
	init_completion(&kthread->parked);
	/* The exit path completes vfork_done: that is how kthread_stop learns the thread is gone. */
	p->vfork_done = &kthread->exited;
	p->worker_private = kthread;
	return true;
}

extern "C" void free_kthread_struct(struct task_struct *k)
{
	struct kthread *kthread;

	/* A task that never became a kernel thread may still carry one from a failed fork. */
	kthread = (struct kthread *)k->worker_private;
	if (!kthread)
		return;
	WARN_ON_ONCE(kthread->blkcg_css);
	k->worker_private = nullptr;
	kfree(kthread->full_name);
	kfree(kthread);
}

extern "C" int tsk_fork_get_node(struct task_struct *)
{
	/* One memory node: no preference. */
	return NUMA_NO_NODE;
}

extern "C" bool kthread_should_stop(void)
{
	return test_bit(KTHREAD_SHOULD_STOP, &to_kthread(current)->flags);
}

static bool __kthread_should_park(struct task_struct *k)
{
	return test_bit(KTHREAD_SHOULD_PARK, &to_kthread(k)->flags);
}

extern "C" bool kthread_should_park(void)
{
	return __kthread_should_park(current);
}

extern "C" bool kthread_should_stop_or_park(void)
{
	struct kthread *self = __to_kthread(current);

	if (!self)
		return false;
	return self->flags & (BIT(KTHREAD_SHOULD_STOP) | BIT(KTHREAD_SHOULD_PARK));
}

extern "C" bool kthread_freezable_should_stop(bool *was_frozen)
{
	bool frozen = false;

	/* Not built yet: the freezer; no freeze is ever pending, so the thread is never frozen. */
	if (was_frozen)
		*was_frozen = frozen;
	return kthread_should_stop();
}

extern "C" int (*kthread_func(struct task_struct *task))(void *)
{
	struct kthread *kthread = __to_kthread(task);

	return kthread ? kthread->threadfn : nullptr;
}

extern "C" void *kthread_data(struct task_struct *task)
{
	return to_kthread(task)->data;
}

extern "C" void *kthread_probe_data(struct task_struct *task)
{
	struct kthread *kthread = __to_kthread(task);
	void *data = nullptr;

	if (kthread)
		copy_from_kernel_nofault(&data, &kthread->data, sizeof(data));
	return data;
}

static void __kthread_parkme(struct kthread *self)
{
	for (;;) {
		/*
		 * The parked state is set under the task's scheduler-state lock so that a wake-up
		 * racing with it cannot overwrite it: kthread_unpark then wakes only TS_PARKED.
		 */
		set_special_state(TS_PARKED);
		if (!test_bit(KTHREAD_SHOULD_PARK, &self->flags))
			break;

		/* Telling the parker before switching away could let it see us still running. */
		preempt_disable();
		complete(&self->parked);
		schedule_preempt_disabled();
		preempt_enable();
	}
	__set_current_state(TS_RUNNING);
}

extern "C" void kthread_parkme(void)
{
	__kthread_parkme(to_kthread(current));
}

extern "C" __noreturn void kthread_exit(long result)
{
	struct kthread *kthread = to_kthread(current);

	kthread->result = (int)result;
	do_exit(0);
}

extern "C" __noreturn void kthread_complete_and_exit(struct completion *comp, long code)
{
	if (comp)
		complete(comp);
	kthread_exit(code);
}

// The first function of every new kernel thread.
extern "C" int kthread(void *_create)
{
	/* The request lives on the creator's side: copy what is needed before it may vanish. */
	struct kthread_create_info *create = (struct kthread_create_info *)_create;
	int (*threadfn)(void *data) = create->threadfn;
	void *data = create->data;
	struct completion *done;
	struct kthread *self;
	int ret;

	self = to_kthread(current);

	/* The creator was killed and gave the request up: nobody will wait for us. */
	done = take_done(create);
	if (!done) {
		kfree(create->full_name);
		kfree(create);
		kthread_exit(-EINTR);
	}

	self->full_name = create->full_name;
	self->threadfn = threadfn;
	self->data = data;

	/*
	 * kthreadd's own settings may have been changed: start from the defaults.
	 * Not built yet: scheduling policies; every task runs under the normal policy with
	 * priority 0, so there is no policy to reset.
	 */
	set_cpus_allowed_ptr(current, housekeeping_cpumask(HK_TYPE_KTHREAD));

	/* Report back, then sleep until the creator wakes or stops us. */
	__set_current_state(TS_UNINTERRUPTIBLE);
	create->result = current;
	preempt_disable();
	complete(done);
	schedule_preempt_disabled();
	preempt_enable();

	ret = -EINTR;
	if (!test_bit(KTHREAD_SHOULD_STOP, &self->flags)) {
		cgroup_kthread_ready();
		__kthread_parkme(self);
		ret = threadfn(data);
	}
	kthread_exit(ret);
}

static void create_kthread(struct kthread_create_info *create)
{
	int pid;

	/* The new thread starts in kthread() with the request as its argument. */
	pid = kernel_thread(kthread, create, create->full_name, CF_SHARE_FS | CF_SHARE_FILES | SIGCHLD);
	if (pid < 0) {
		/* The creator may have been killed: whoever sees done already NULL frees. */
		struct completion *done = take_done(create);

		kfree(create->full_name);
		if (!done) {
			kfree(create);
			return;
		}
		create->result = (struct task_struct *)ERR_PTR(pid);
		complete(done);
	}
}

extern "C" struct task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data,
                                                        int node, const char *namefmt, va_list args)
{
	DECLARE_COMPLETION_ONSTACK(done);
	struct task_struct *task;
	struct kthread_create_info *create =
		(struct kthread_create_info *)kmalloc(sizeof(*create), GFP_KERNEL);

	if (!create)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	create->threadfn = threadfn;
	create->data = data;
	create->node = node;
	create->done = &done;
	create->full_name = kvasprintf(GFP_KERNEL, namefmt, args);
	if (!create->full_name) {
		task = (struct task_struct *)ERR_PTR(-ENOMEM);
		goto free_create;
	}

	spin_lock(&kthread_create_requests_lock);
	list_add_tail(&create->list, &kthread_create_requests);
	spin_unlock(&kthread_create_requests_lock);

	wake_up_process(kthreadd_thread);
	/*
	 * Killable: the creator may be the out-of-memory killer's pick while memory is tight, and
	 * the thread cannot be made before memory is freed.
	 */
	if (unlikely(wait_for_completion_killable(&done))) {
		/*
		 * Give the request up. If kthreadd or the new thread already took done, they are
		 * about to complete it: wait, since the completion lives on this stack.
		 */
		if (take_done(create))
			return (struct task_struct *)ERR_PTR(-EINTR);
		wait_for_completion(&done);
	}
	task = create->result;
free_create:
	kfree(create);
	return task;
}

extern "C" struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data,
                                                      int node, const char *namefmt, ...)
{
	struct task_struct *task;
	va_list args;

	va_start(args, namefmt);
	task = __kthread_create_on_node(threadfn, data, node, namefmt, args);
	va_end(args);
	return task;
}

static void __kthread_bind_mask(struct task_struct *p, const struct cpumask *mask, unsigned int state)
{
	unsigned long flags;

	if (!wait_task_inactive(p, state)) {
		WARN_ON(1);
		return;
	}

	/* The task is off the CPU and asleep: its allowed set can change under pi_lock alone. */
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	do_set_cpus_allowed(p, mask);
	p->flags |= TF_NO_AFFINITY_CHANGE;
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

extern "C" void __kthread_bind(struct task_struct *p, unsigned int cpu, unsigned int state)
{
	__kthread_bind_mask(p, cpumask_of(cpu), state);
}

extern "C" void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask)
{
	__kthread_bind_mask(p, mask, TS_UNINTERRUPTIBLE);
}

extern "C" void kthread_bind(struct task_struct *p, unsigned int cpu)
{
	__kthread_bind(p, cpu, TS_UNINTERRUPTIBLE);
}

extern "C" struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data,
                                                     unsigned int cpu, const char *namefmt)
{
	struct task_struct *p;

	p = kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt, cpu);
	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	/* Recorded so that unparking can bind it to its CPU again. */
	to_kthread(p)->cpu = cpu;
	return p;
}

extern "C" void kthread_set_per_cpu(struct task_struct *k, int cpu)
{
	struct kthread *kthread = to_kthread(k);

	if (!kthread)
		return;

	WARN_ON_ONCE(!(k->flags & TF_NO_AFFINITY_CHANGE));

	if (cpu < 0) {
		clear_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
		return;
	}

	kthread->cpu = (unsigned int)cpu;
	set_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
}

extern "C" bool kthread_is_per_cpu(struct task_struct *p)
{
	struct kthread *kthread = __to_kthread(p);

	if (!kthread)
		return false;
	return test_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
}

extern "C" void kthread_unpark(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	if (!test_bit(KTHREAD_SHOULD_PARK, &kthread->flags))
		return;
	/* Its CPU may have gone and come back while it was parked: bind it again. */
	if (test_bit(KTHREAD_IS_PER_CPU, &kthread->flags))
		__kthread_bind(k, kthread->cpu, TS_PARKED);

	clear_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
	/* Only a parked thread: a thread asleep elsewhere must not be woken early. */
	wake_up_state(k, TS_PARKED);
}

extern "C" int kthread_park(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	if (WARN_ON(k->flags & TF_EXITING))
		return -ENOSYS;

	if (WARN_ON_ONCE(test_bit(KTHREAD_SHOULD_PARK, &kthread->flags)))
		return -EBUSY;

	set_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
	if (k != current) {
		wake_up_process(k);
		/* Parked is completed just before the thread switches away. */
		wait_for_completion(&kthread->parked);
		/* Wait until it is really off the CPU in the parked state. */
		WARN_ON_ONCE(!wait_task_inactive(k, TS_PARKED));
	}
	return 0;
}

extern "C" int kthread_stop(struct task_struct *k)
{
	struct kthread *kthread;
	int ret;

	// Not built yet: the "sched_kthread_stop" and "sched_kthread_stop_ret" trace events.
	get_task_struct(k);
	kthread = to_kthread(k);
	set_bit(KTHREAD_SHOULD_STOP, &kthread->flags);
	kthread_unpark(k);
	/* A thread asleep in a signal-aware wait returns from it and sees the stop. */
	set_tsk_thread_flag(k, TF_SIGNAL_NOTIFY);
	wake_up_process(k);
	wait_for_completion(&kthread->exited);
	ret = kthread->result;
	put_task_struct(k);
	return ret;
}

extern "C" int kthread_stop_put(struct task_struct *k)
{
	int ret = kthread_stop(k);

	put_task_struct(k);
	return ret;
}

// Process 2: forks every kernel thread on request.
extern "C" int kthreadd(void *)
{
	struct task_struct *tsk = current;

	/* Set up a clean context for the children to inherit. */
	set_task_comm(tsk, "kthreadd");
	ignore_signals(tsk);
	set_cpus_allowed_ptr(tsk, housekeeping_cpumask(HK_TYPE_KTHREAD));
	/* Not built yet: per-task memory-node sets; the one node is allowed to every task. */

	current->flags |= TF_NOFREEZE;
	cgroup_init_kthreadd();

	for (;;) {
		set_current_state(TS_INTERRUPTIBLE);
		if (list_empty(&kthread_create_requests))
			schedule();
		__set_current_state(TS_RUNNING);

		spin_lock(&kthread_create_requests_lock);
		while (!list_empty(&kthread_create_requests)) {
			struct kthread_create_info *create;

			create = list_entry(kthread_create_requests.next, struct kthread_create_info, list);
			list_del_init(&create->list);
			/* Never fork with the lock held: the fork sleeps. */
			spin_unlock(&kthread_create_requests_lock);

			create_kthread(create);

			spin_lock(&kthread_create_requests_lock);
		}
		spin_unlock(&kthread_create_requests_lock);
	}

	return 0;
}

extern "C" void kthread_use_mm(struct mm_struct *)
{
	// Not built yet: user address spaces; no kernel thread can adopt one.
	WARN_ON_ONCE(1);
}

extern "C" void kthread_unuse_mm(struct mm_struct *)
{
	// Not built yet: user address spaces; a kernel thread never holds one to give back.
	WARN_ON_ONCE(1);
}

extern "C" void kthread_associate_blkcg(struct cgroup_subsys_state *css)
{
	struct kthread *kthread;

	if (!(current->flags & TF_KERNEL_THREAD))
		return;
	kthread = to_kthread(current);
	if (!kthread)
		return;
	// Not built yet: block-cgroup references; the state is stored uncounted.
	kthread->blkcg_css = css;
}

extern "C" struct cgroup_subsys_state *kthread_blkcg(void)
{
	struct kthread *kthread;

	if (current->flags & TF_KERNEL_THREAD) {
		kthread = to_kthread(current);
		if (kthread)
			return kthread->blkcg_css;
	}
	return nullptr;
}
