// Making a new task: copy_process copies or shares, one by one, everything a task owns, unwinding
// exactly the steps already done when one fails; kernel_clone wakes the result. The in-kernel
// entries (kernel threads, user-mode threads, I/O threads, idle tasks) are thin front ends.
// The task record's allocation, stack and release live in fork.cpp.
#include <zorvo/bug.h>
#include <zorvo/cgroup.h>
#include <zorvo/cred.h>
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/kthread.h>
#include <zorvo/list.h>
#include <zorvo/rculist.h>
#include <zorvo/memblock.h>
#include <zorvo/percpu.h>
#include <zorvo/pid.h>
#include <zorvo/pid_namespace.h>
#include <zorvo/signal.h>
#include <zorvo/printk.h>
#include <zorvo/random.h>
#include <zorvo/rcupdate.h>
#include <zorvo/sched.h>
#include <zorvo/sched/mm.h>
#include <zorvo/sched/signal.h>
#include <zorvo/sched/task.h>
#include <zorvo/sched/task_stack.h>
#include <zorvo/slab.h>
#include <zorvo/spinlock.h>
#include <zorvo/string.h>
#include <zorvo/timekeeping.h>
#include <asm/page_types.h>

/* Task records, made by fork_init; allocated and freed with the stacks in fork.cpp. */
struct kmem_cache *task_struct_cachep;
static struct kmem_cache *sighand_cachep;
static struct kmem_cache *signal_cachep;

/* ---- Flag checks --------------------------------------------------------------------------------- */

// The combinations that can never make sense, refused before anything is allocated.
static int check_clone_flags(u64 clone_flags)
{
	if ((clone_flags & (CF_NEW_MNT_NS | CF_SHARE_FS)) == (CF_NEW_MNT_NS | CF_SHARE_FS))
		return -EINVAL;
	if ((clone_flags & (CF_NEW_USER_NS | CF_SHARE_FS)) == (CF_NEW_USER_NS | CF_SHARE_FS))
		return -EINVAL;
	/* Threads share signal handlers; handlers live in an address space, so they share that. */
	if ((clone_flags & CF_THREAD) && !(clone_flags & CF_SHARE_SIGHAND))
		return -EINVAL;
	if ((clone_flags & CF_SHARE_SIGHAND) && !(clone_flags & CF_SHARE_VM))
		return -EINVAL;
	/* A namespace's init must not make siblings its reaper would not reap. */
	if ((clone_flags & CF_SAME_PARENT) && (current->signal->flags & SF_UNKILLABLE))
		return -EINVAL;
	if (clone_flags & CF_THREAD) {
		if (clone_flags & (CF_NEW_USER_NS | CF_NEW_PID_NS))
			return -EINVAL;
		// Not built yet: namespaces; the caller's namespace for children is always its own.
	}
	if ((clone_flags & CF_PIDFD) && (clone_flags & CF_DETACHED))
		return -EINVAL;
	return 0;
}

/* ---- Process-ID links ---------------------------------------------------------------------------- */

/* The record of one ID type: a thread's own in the task, the group's in its signal record. */
static void init_task_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	if (type == PIDTYPE_PID)
		task->thread_pid = pid;
	else
		task->signal->pids[type] = pid;
}

static void init_task_pid_links(struct task_struct *task)
{
	for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; ++type)
		INIT_HLIST_NODE(&task->pid_links[type]);
}

static struct pid *task_pgrp(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_PGID];
}

static struct pid *task_session(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_SID];
}

/* Is pid number 1 in its innermost namespace (that namespace's init)? */
static bool is_child_reaper(struct pid *pid)
{
	return pid->numbers[pid->level].nr == 1;
}

/* ---- Signal actions and signal state ---------------------------------------------------------------- */

static int copy_sighand(u64 clone_flags, struct task_struct *tsk)
{
	struct sighand_struct *sig;

	if (clone_flags & CF_SHARE_SIGHAND) {
		refcount_inc(&current->sighand->count);
		return 0;
	}
	sig = (struct sighand_struct *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	RCU_INIT_POINTER(tsk->sighand, sig);
	if (!sig)
		return -ENOMEM;

	refcount_set(&sig->count, 1);
	spin_lock_irq(&current->sighand->siglock);
	memcpy(sig->action, current->sighand->action, sizeof(sig->action));
	spin_unlock_irq(&current->sighand->siglock);

	/* clone3's request to start with default actions; ignored signals stay ignored. */
	if (clone_flags & CF_CLEAR_SIGHAND)
		flush_signal_handlers(tsk, 0);
	return 0;
}

// Drops a reference on a signal-action table; the last one frees it.
extern "C" void __cleanup_sighand(struct sighand_struct *sighand)
{
	if (refcount_dec_and_test(&sighand->count))
		kmem_cache_free(sighand_cachep, sighand);
}

static int copy_signal(u64 clone_flags, struct task_struct *tsk)
{
	struct signal_struct *sig;

	if (clone_flags & CF_THREAD)
		return 0;

	sig = (struct signal_struct *)kmem_cache_zalloc(signal_cachep, GFP_KERNEL);
	tsk->signal = sig;
	if (!sig)
		return -ENOMEM;

	sig->nr_threads = 1;
	sig->quick_threads = 1;
	atomic_set(&sig->live, 1);
	refcount_set(&sig->sigcnt, 1);

	/* The group's thread list holds just the child. */
	INIT_LIST_HEAD(&sig->thread_head);
	list_add(&tsk->thread_node, &sig->thread_head);

	init_waitqueue_head(&sig->wait_chldexit);
	sig->curr_target = tsk;
	init_sigpending(&sig->shared_pending);
	INIT_HLIST_HEAD(&sig->multiprocess);
	// Not built yet: POSIX timers and the interval timer (their list and expiry handler).

	task_lock(current->group_leader);
	memcpy(sig->rlim, current->signal->rlim, sizeof(sig->rlim));
	task_unlock(current->group_leader);

	// Not built yet: process CPU timers, initialised from the CPU-time limit.

	sig->oom_score_adj = current->signal->oom_score_adj;
	sig->oom_score_adj_min = current->signal->oom_score_adj_min;

	mutex_init(&sig->cred_guard_mutex);
	init_rwsem(&sig->exec_update_lock);
	return 0;
}

/* The lock and signalfd queue outlive a free: the cache is type-safe under RCU. */
static void sighand_ctor(void *data)
{
	struct sighand_struct *sighand = (struct sighand_struct *)data;

	spin_lock_init(&sighand->siglock);
	init_waitqueue_head(&sighand->signalfd_wqh);
}

extern "C" void free_signal_struct(struct signal_struct *sig)
{
	// Not built yet: an out-of-memory victim's address space, dropped here asynchronously.
	kmem_cache_free(signal_cachep, sig);
}

/* Each task of the group holds a reference (sigcnt); the last record released frees it. */
extern "C" void put_signal_struct(struct signal_struct *sig)
{
	if (refcount_dec_and_test(&sig->sigcnt))
		free_signal_struct(sig);
}

/* ---- What a new task copies or shares ------------------------------------------------------------ */

/*
 * Not built yet: open-file tables, file-system contexts, namespaces and I/O contexts. Every task
 * so far is a kernel thread of the boot task's line: it owns none of them (the pointers stay
 * null, copied from a caller that has none) and shares what it asks to share.
 */
static int copy_files(u64, struct task_struct *, int)
{
	return 0;
}

static int copy_fs(u64, struct task_struct *)
{
	return 0;
}

static int copy_mm(u64 clone_flags, struct task_struct *tsk)
{
	struct mm_struct *oldmm = current->mm;

	tsk->min_flt = tsk->maj_flt = 0;
	tsk->nvcsw = tsk->nivcsw = 0;
	tsk->mm = nullptr;
	tsk->active_mm = nullptr;

	/* A kernel thread has no address space: nothing to share or duplicate. */
	if (!oldmm)
		return 0;
	if (clone_flags & CF_SHARE_VM) {
		mmget(oldmm);
		tsk->mm = oldmm;
		tsk->active_mm = oldmm;
		return 0;
	}
	// Not built yet: duplicating an address space (its areas and page tables) for a fork.
	return -ENOMEM;
}

/* ---- copy_process --------------------------------------------------------------------------------- */

static void __delayed_free_task(struct callback_head *rhp)
{
	free_task(container_of(rhp, struct task_struct, rcu));
}

/* A record that never became visible still waits a grace period: lookups may have begun. */
static void delayed_free_task(struct task_struct *tsk)
{
	call_rcu(&tsk->rcu, __delayed_free_task);
}

static inline void rcu_copy_process(struct task_struct *)
{
	// Not built yet: RCU read-side nesting records and RCU-tasks lists of tasks.
}

extern "C" struct task_struct *copy_process(struct pid *pid, int trace, int node,
                                            struct kernel_clone_args *args)
{
	int pidfd = -1, retval;
	struct task_struct *p;
	const u64 clone_flags = args->flags;

	/* Without ptrace no caller is traced: trace is always 0 and makes no child traced. */
	(void)trace;

	retval = check_clone_flags(clone_flags);
	if (retval)
		return (struct task_struct *)ERR_PTR(retval);

	// Not built yet: the fork-signal record on the caller's multiprocess list (signals that reach
	// the group during the fork); no signal can be sent yet.
	if (signal_pending(current))
		return (struct task_struct *)ERR_PTR(-ERESTARTNOINTR);

	retval = -ENOMEM;
	p = dup_task_struct(current, node);
	if (!p)
		goto fork_out;

	if (args->kthread)
		p->flags |= TF_KERNEL_THREAD;
	else
		p->flags &= ~TF_KERNEL_THREAD;
	if (args->user_worker) {
		p->flags |= TF_USER_WORKER;
		siginitsetinv(&p->blocked, sigmask(SIGKILL) | sigmask(SIGSTOP));
	}
	if (args->io_thread)
		p->flags |= TF_IO_WORKER;
	if (args->name) {
		/* At most TASK_COMM_LEN - 1 characters, zero-padded. */
		memset(p->comm, 0, sizeof(p->comm));
		strscpy(p->comm, args->name);
	}

	p->set_child_tid = (clone_flags & CF_CHILD_SETTID) ? args->child_tid : nullptr;
	p->clear_child_tid = (clone_flags & CF_CHILD_CLEARTID) ? args->child_tid : nullptr;
	// Not built yet: priority inheritance (its lock and waiter tree are reset here).
	rcu_copy_process(p);

	retval = copy_creds(p, clone_flags);
	if (retval < 0)
		goto bad_fork_free;

	// Not built yet: per-user process counts and the RLIMIT_NPROC check against them.
	current->flags &= ~TF_OVER_NPROC;

	retval = -EAGAIN;
	if (READ_ONCE(thread_count) >= READ_ONCE(thread_limit))
		goto bad_fork_cleanup_count;

	p->flags &= ~(TF_USED_SUPERUSER | TF_WORKQUEUE_WORKER | TF_IDLE_TASK | TF_NO_AFFINITY_CHANGE);
	p->flags |= TF_FORKED_NO_EXEC;
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	p->vfork_done = nullptr;
	init_sigpending(&p->pending);
	p->utime = p->stime = p->gtime = 0;
	p->io_uring = nullptr;
	p->io_context = nullptr;
	// Not built yet: timer slack, per-task CPU timers, the cpuset memory rotor and the page-fault
	// disable count, whose fields the record does not have yet.

	cgroup_fork(p);
	if (args->kthread) {
		if (!set_kthread_struct(p))
			goto bad_fork_cleanup_delayacct;
	}

	retval = sched_fork(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_policy;

	// Not built yet: performance events (the child's contexts), System V IPC (semaphore undo
	// lists and shared-memory segment lists).
	retval = copy_files(clone_flags, p, args->no_files);
	if (retval)
		goto bad_fork_cleanup_semundo;
	retval = copy_fs(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_files;
	retval = copy_sighand(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_fs;
	retval = copy_signal(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_sighand;
	retval = copy_mm(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_signal;
	// Not built yet: namespaces (copy_namespaces) and I/O contexts (__copy_io).
	retval = copy_thread(p, args);
	if (retval)
		goto bad_fork_cleanup_mm;

	if (pid != &init_struct_pid) {
		// Not built yet: namespaces; every child gets its ID in the initial namespace.
		pid = alloc_pid(&init_pid_ns, args->set_tid, args->set_tid_size);
		if (IS_ERR(pid)) {
			retval = PTR_ERR(pid);
			goto bad_fork_cleanup_thread;
		}
	}

	// Not built yet: process file descriptors (CF_PIDFD), futex exit state, block plugs.
	(void)pidfd;

	if ((clone_flags & (CF_SHARE_VM | CF_VFORK)) == CF_SHARE_VM) {
		p->sas_ss_sp = 0;
		p->sas_ss_size = 0;
		p->sas_ss_flags = SS_DISABLE;
	}

	// Not built yet: single-stepping and system-call tracing flags (no tracer exists).

	p->pid = pid_nr(pid);
	if (clone_flags & CF_THREAD) {
		p->group_leader = current->group_leader;
		p->tgid = current->tgid;
	} else {
		p->group_leader = p;
		p->tgid = p->pid;
	}

	p->nr_dirtied = 0;
	p->nr_dirtied_pause = 128 >> (PAGE_SHIFT - 10);
	p->dirty_paused_when = 0;
	p->pdeath_signal = 0;
	p->task_works = nullptr;

	retval = cgroup_can_fork(p, args);
	if (retval)
		goto bad_fork_put_pidfd;
	retval = sched_cgroup_fork(p, args);
	if (retval)
		goto bad_fork_cancel_cgroup;

	p->start_time = (u64)ktime_get();
	// Not built yet: the boot-based clock; with no suspend it reads as the monotonic clock.
	p->start_boottime = p->start_time;

	write_lock_irq(&tasklist_lock);

	if (clone_flags & (CF_SAME_PARENT | CF_THREAD)) {
		p->real_parent = current->real_parent;
		p->parent_exec_id = current->parent_exec_id;
		if (clone_flags & CF_THREAD)
			p->exit_signal = -1;
		else
			p->exit_signal = current->group_leader->exit_signal;
	} else {
		p->real_parent = current;
		p->parent_exec_id = current->self_exec_id;
		p->exit_signal = args->exit_signal;
	}

	spin_lock(&current->sighand->siglock);
	// Not built yet: seccomp filters (nothing to copy).

	/* A namespace being torn down, or a caller being killed, must not gain a child now. */
	if (unlikely(!(ns_of_pid(pid)->pid_allocated & PIDNS_ADDING))) {
		retval = -ENOMEM;
		goto bad_fork_core_free;
	}
	if (fatal_signal_pending(current)) {
		retval = -EINTR;
		goto bad_fork_core_free;
	}

	init_task_pid_links(p);
	if (likely(p->pid)) {
		// Not built yet: ptrace (the child of a traced caller is not traced).
		p->ptrace = 0;
		p->jobctl = 0;
		INIT_LIST_HEAD(&p->ptraced);
		INIT_LIST_HEAD(&p->ptrace_entry);
		p->parent = p->real_parent;
		p->ptracer_cred = nullptr;

		init_task_pid(p, PIDTYPE_PID, pid);
		if (thread_group_leader(p)) {
			init_task_pid(p, PIDTYPE_TGID, pid);
			init_task_pid(p, PIDTYPE_PGID, task_pgrp(current));
			init_task_pid(p, PIDTYPE_SID, task_session(current));

			if (is_child_reaper(pid)) {
				ns_of_pid(pid)->child_reaper = p;
				p->signal->flags |= SF_UNKILLABLE;
			}
			// Not built yet: terminals (no controlling terminal to copy).
			p->signal->has_child_subreaper = p->real_parent->signal->has_child_subreaper ||
			                                 p->real_parent->signal->is_child_subreaper;
			list_add_tail(&p->sibling, &p->real_parent->children);
			list_add_tail_rcu(&p->tasks, &init_task.tasks);
			attach_pid(p, PIDTYPE_TGID);
			attach_pid(p, PIDTYPE_PGID);
			attach_pid(p, PIDTYPE_SID);
			__this_cpu_inc(process_count);
		} else {
			current->signal->nr_threads++;
			current->signal->quick_threads++;
			atomic_inc(&current->signal->live);
			refcount_inc(&current->signal->sigcnt);
			// Not built yet: group stops (a new thread joins one in progress).
			list_add_tail_rcu(&p->thread_node, &p->signal->thread_head);
		}
		attach_pid(p, PIDTYPE_PID);
		thread_count++;
	}
	fork_total++;
	spin_unlock(&current->sighand->siglock);
	write_unlock_irq(&tasklist_lock);

	// Not built yet: the process-events connector, performance events and the task_newtask
	// trace event, notified here after the scheduler and cgroups.
	sched_post_fork(p);
	cgroup_post_fork(p, args);

	// Not built yet: address spaces; a space shared by a new process (CF_SHARE_VM without
	// CF_THREAD or CF_VFORK) would be marked shared by several processes here.

	return p;

bad_fork_core_free:
	spin_unlock(&current->sighand->siglock);
	write_unlock_irq(&tasklist_lock);
bad_fork_cancel_cgroup:
	cgroup_cancel_fork(p, args);
bad_fork_put_pidfd:
	if (pid != &init_struct_pid)
		free_pid(pid);
bad_fork_cleanup_thread:
	exit_thread(p);
bad_fork_cleanup_mm:
	if (p->mm)
		mmput(p->mm);
bad_fork_cleanup_signal:
	if (!(clone_flags & CF_THREAD))
		free_signal_struct(p->signal);
bad_fork_cleanup_sighand:
	__cleanup_sighand(p->sighand);
bad_fork_cleanup_fs:
bad_fork_cleanup_files:
bad_fork_cleanup_semundo:
bad_fork_cleanup_policy:
	sched_cancel_fork(p);
bad_fork_cleanup_delayacct:
bad_fork_cleanup_count:
	exit_creds(p);
bad_fork_free:
	WRITE_ONCE(p->__state, TS_DEAD);
	exit_task_stack_account(p);
	put_task_stack(p);
	delayed_free_task(p);
fork_out:
	return (struct task_struct *)ERR_PTR(retval);
}

/* ---- Front ends ------------------------------------------------------------------------------------ */

extern "C" pid_t kernel_clone(struct kernel_clone_args *args)
{
	u64 clone_flags = args->flags;
	struct task_struct *p;
	struct pid *pid;
	pid_t nr;

	/* The legacy clone passes one pointer for both: the two values would overwrite each other. */
	if ((clone_flags & CF_PIDFD) && (clone_flags & CF_PARENT_SETTID) &&
	    args->pidfd == args->parent_tid)
		return -EINVAL;

	// Not built yet: ptrace; no tracer can ask for fork, vfork or clone events, so none is chosen.
	p = copy_process(nullptr, 0, NUMA_NO_NODE, args);
	/* Only the timing of forks goes into the pool. */
	add_device_randomness(nullptr, 0);
	if (IS_ERR(p))
		return (pid_t)PTR_ERR(p);

	// Not built yet: the scheduler's process-fork trace event.
	pid = get_task_pid(p, PIDTYPE_PID);
	nr = pid_vnr(pid);

	// Not built yet: user-memory access; the child's number is not stored at parent_tid
	// (CF_PARENT_SETTID), which only the system calls, not built either, can ask for.

	// Not built yet: vfork (the completion the caller sleeps on until the child lets go of its
	// address space) and the page-aging list of address spaces; kernel threads use neither.

	wake_up_new_task(p);

	put_pid(pid);
	return nr;
}

extern "C" pid_t kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags)
{
	struct kernel_clone_args args = {};

	args.flags = ((lower_32_bits(flags) | CF_SHARE_VM | CF_UNTRACED) & ~CF_EXIT_SIGNAL_MASK);
	args.exit_signal = (int)(lower_32_bits(flags) & CF_EXIT_SIGNAL_MASK);
	args.fn = fn;
	args.fn_arg = arg;
	args.name = name;
	args.kthread = 1;
	return kernel_clone(&args);
}

extern "C" pid_t user_mode_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct kernel_clone_args args = {};

	args.flags = ((lower_32_bits(flags) | CF_SHARE_VM | CF_UNTRACED) & ~CF_EXIT_SIGNAL_MASK);
	args.exit_signal = (int)(lower_32_bits(flags) & CF_EXIT_SIGNAL_MASK);
	args.fn = fn;
	args.fn_arg = arg;
	return kernel_clone(&args);
}

extern "C" struct task_struct *create_io_thread(int (*fn)(void *), void *arg, int node)
{
	struct kernel_clone_args args = {};

	args.flags = CF_SHARE_FS | CF_SHARE_FILES | CF_SHARE_SIGHAND | CF_THREAD | CF_SHARE_IO |
	             CF_SHARE_VM | CF_UNTRACED;
	args.exit_signal = 0;
	args.fn = fn;
	args.fn_arg = arg;
	args.io_thread = 1;
	args.user_worker = 1;
	return copy_process(nullptr, 0, node, &args);
}

static int idle_dummy(void *)
{
	/* Never called: an idle task starts in the idle loop, not in a thread function. */
	return 0;
}

static void init_idle_pids(struct task_struct *idle)
{
	for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; ++type) {
		INIT_HLIST_NODE(&idle->pid_links[type]);
		init_task_pid(idle, (enum pid_type)type, &init_struct_pid);
	}
}

extern "C" struct task_struct *fork_idle(int cpu)
{
	struct task_struct *task;
	struct kernel_clone_args args = {};

	args.flags = CF_SHARE_VM;
	args.fn = idle_dummy;
	args.fn_arg = nullptr;
	args.kthread = 1;
	args.idle = 1;

	task = copy_process(&init_struct_pid, 0, NUMA_NO_NODE, &args);
	if (!IS_ERR(task)) {
		/* Linked into no ID list: every ID of an idle task is the boot task's record. */
		init_idle_pids(task);
		init_idle(task, cpu);
	}
	return task;
}

/* ---- Boot-time set-up ------------------------------------------------------------------------------- */

/* The most threads: as many 16 KiB stacks as fit in an eighth of memory, within [600, 0x3fffffff]. */
static void set_max_threads(unsigned int max_threads_suggested)
{
	u64 threads;
	unsigned long nr_pages = memblock_estimated_nr_free_pages();

	if (fls64(nr_pages) + fls64(PAGE_SIZE) > 64)
		threads = MAX_THREADS;
	else
		threads = (u64)nr_pages * PAGE_SIZE / (16384ULL * 8);

	if (threads > max_threads_suggested)
		threads = max_threads_suggested;
	thread_limit = (int)clamp_t(u64, threads, MIN_THREADS, MAX_THREADS);
}

// Not built yet: sysctls; "threads-max" (sysctl_max_threads, an integer within [1, 0x3fffffff]
// stored only when it parses) is not registered, so thread_limit keeps its boot value.

extern "C" void __init fork_init(void)
{
	/* The record plus the architecture's variable part (its FPU state buffer) at the end. */
	task_struct_cachep = kmem_cache_create_usercopy(
		"task_struct", arch_task_struct_size, 64, SLAB_PANIC | SLAB_ACCOUNT,
		0, 0, nullptr);
	// Not built yet: hardened user copies, which would get a window over the FPU register area.

	set_max_threads(MAX_THREADS);

	init_task.signal->rlim[RLIMIT_NPROC].rlim_cur = thread_limit / 2;
	init_task.signal->rlim[RLIMIT_NPROC].rlim_max = thread_limit / 2;
	init_task.signal->rlim[RLIMIT_SIGPENDING] = init_task.signal->rlim[RLIMIT_NPROC];

	// Not built yet: user namespaces' per-namespace count limits (ucount_max) and CPU hot-plug
	// (the "fork:vm_stack_cache" teardown that frees a dead CPU's cached stacks).
}

extern "C" void __init proc_caches_init(void)
{
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(struct sighand_struct), 0,
	                                   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_TYPESAFE_BY_RCU |
	                                           SLAB_ACCOUNT,
	                                   sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(struct signal_struct), 0,
	                                  SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	// Not built yet: open-file tables, file-system contexts and address-space areas
	// ("files_cache", "fs_cache", "vm_area_struct", "vma_lock"), and the namespace proxies. The
	// "mm_struct" cache is made earlier, by mm_cache_init during memory set-up.
}
