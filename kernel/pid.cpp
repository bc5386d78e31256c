// Process IDs: the allocator, attaching tasks to ID records, lookups and number translation.
//
// One interrupt-disabling lock (pidmap_lock) guards every namespace's number map and its
// pid_allocated count. New numbers are inserted with a null record and filled in only once the
// record is complete, so a lookup never finds a half-built record.
#include <zorvo/bug.h>
#include <zorvo/capability.h>
#include <zorvo/cpumask.h>
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/idr.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/pid.h>
#include <zorvo/pid_namespace.h>
#include <zorvo/printk.h>
#include <zorvo/rculist.h>
#include <zorvo/sched/signal.h>
#include <zorvo/slab.h>
#include <zorvo/spinlock.h>
#include <zorvo/user_namespace.h>

static_assert(sizeof(struct upid) == 16, "one level of an ID is a number and a namespace");

extern "C" {
struct pid init_struct_pid = {
	.count = REFCOUNT_INIT(1),
	.level = 0,
	.lock = __SPIN_LOCK_UNLOCKED(init_struct_pid.lock),
	.stashed = nullptr,
	.ino = 0,
	.tasks = {},
	.inodes = {},
	.wait_pidfd = __WAIT_QUEUE_HEAD_INITIALIZER(init_struct_pid.wait_pidfd),
	.rcu = {},
	.numbers = {{.nr = 0, .ns = &init_pid_ns}},
};

int pid_max = PID_MAX_DEFAULT;
int pid_max_floor = RESERVED_PIDS + 1;
const int pid_max_ceiling = PID_MAX_LIMIT;

struct pid_namespace init_pid_ns = {
	.idr = IDR_INIT(init_pid_ns.idr),
	.pid_allocated = PIDNS_ADDING,
	.child_reaper = nullptr,
	.pid_cachep = nullptr,
	.level = 0,
	.parent = nullptr,
	.user_ns = &init_user_ns,
	.ns_count = REFCOUNT_INIT(2),
};
}

// Guards every namespace's idr and pid_allocated; taken with interrupts off, because the reaping
// path frees IDs with interrupts in any state.
static DEFINE_SPINLOCK(pidmap_lock);

// Inode numbers of pidfd files; starts above the reserved range.
static u64 pid_inode_counter = RESERVED_PIDS; // protected by pidmap_lock

extern "C" void put_pid(struct pid *pid)
{
	struct pid_namespace *ns;

	if (!pid)
		return;
	ns = pid->numbers[pid->level].ns;
	if (refcount_dec_and_test(&pid->count)) {
		kmem_cache_free(ns->pid_cachep, pid);
		put_pid_ns(ns);
	}
}

static void delayed_put_pid(struct callback_head *rhp)
{
	put_pid(container_of(rhp, struct pid, rcu));
}

extern "C" void free_pid(struct pid *pid)
{
	unsigned long flags;

	spin_lock_irqsave(&pidmap_lock, flags);
	for (unsigned int i = 0; i <= pid->level; i++) {
		struct upid *upid = pid->numbers + i;
		struct pid_namespace *ns = upid->ns;

		switch (--ns->pid_allocated) {
		case 2:
		case 1:
			// The namespace's init may be waiting for the namespace to empty.
			// Not built yet: waking the namespace's reaper (namespace tear-down).
			break;
		case PIDNS_ADDING:
			// The first process of the namespace failed to start.
			WARN_ON(ns->child_reaper);
			ns->pid_allocated = 0;
			break;
		}
		idr_remove(&ns->idr, upid->nr);
	}
	spin_unlock_irqrestore(&pidmap_lock, flags);

	call_rcu(&pid->rcu, delayed_put_pid);
}

// Gives back the numbers already inserted, levels i+1 .. ns->level.
static void undo_alloc_numbers(struct pid *pid, struct pid_namespace *ns, int i)
{
	spin_lock_irq(&pidmap_lock);
	while (++i <= (int)ns->level) {
		struct upid *upid = pid->numbers + i;

		idr_remove(&upid->ns->idr, upid->nr);
	}
	// A namespace that never got its first process must hand out number 1 on the next attempt.
	if (ns->pid_allocated == PIDNS_ADDING)
		idr_set_cursor(&ns->idr, 0);
	spin_unlock_irq(&pidmap_lock);
}

extern "C" struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size)
{
	struct pid *pid;
	struct pid_namespace *tmp;
	int i, nr, retval;

	// More requested IDs than levels.
	if (set_tid_size > ns->level + 1)
		return (struct pid *)ERR_PTR(-EINVAL);

	pid = (struct pid *)kmem_cache_alloc(ns->pid_cachep, GFP_KERNEL);
	if (!pid)
		return (struct pid *)ERR_PTR(-ENOMEM);

	tmp = ns;
	pid->level = ns->level;

	for (i = (int)ns->level; i >= 0; i--) {
		int tid = 0;

		if (set_tid_size) {
			tid = set_tid[ns->level - i];

			retval = -EINVAL;
			if (tid < 1 || tid >= pid_max)
				goto out_free;
			// Only a namespace that has its init may be given other numbers.
			if (tid != 1 && !tmp->child_reaper)
				goto out_free;
			retval = -EPERM;
			if (!ns_capable(tmp->user_ns, CAP_CHECKPOINT_RESTORE) &&
			    !ns_capable(tmp->user_ns, CAP_SYS_ADMIN))
				goto out_free;
			set_tid_size--;
		}

		idr_preload(GFP_KERNEL);
		spin_lock_irq(&pidmap_lock);

		if (tid) {
			nr = idr_alloc(&tmp->idr, nullptr, tid, tid + 1, GFP_ATOMIC);
			// The requested number is in use.
			if (nr == -ENOSPC)
				nr = -EEXIST;
		} else {
			int pid_min = 1;

			// Numbers below RESERVED_PIDS are for the first processes only: once the
			// cursor has passed them, allocation wraps back to RESERVED_PIDS.
			if (idr_get_cursor(&tmp->idr) > RESERVED_PIDS)
				pid_min = RESERVED_PIDS;
			nr = idr_alloc_cyclic(&tmp->idr, nullptr, pid_min, pid_max, GFP_ATOMIC);
		}
		spin_unlock_irq(&pidmap_lock);
		idr_preload_end();

		if (nr < 0) {
			retval = (nr == -ENOSPC) ? -EAGAIN : nr;
			goto out_free;
		}

		pid->numbers[i].nr = nr;
		pid->numbers[i].ns = tmp;
		tmp = tmp->parent;
	}

	get_pid_ns(ns);
	refcount_set(&pid->count, 1);
	spin_lock_init(&pid->lock);
	for (int type = 0; type < PIDTYPE_MAX; ++type)
		INIT_HLIST_HEAD(&pid->tasks[type]);
	INIT_HLIST_HEAD(&pid->inodes);
	init_waitqueue_head(&pid->wait_pidfd);

	spin_lock_irq(&pidmap_lock);
	if (!(ns->pid_allocated & PIDNS_ADDING))
		goto out_unlock;
	pid->stashed = nullptr;
	pid->ino = ++pid_inode_counter;
	for (i = (int)ns->level; i >= 0; i--) {
		struct upid *upid = pid->numbers + i;

		idr_replace(&upid->ns->idr, pid, upid->nr);
		upid->ns->pid_allocated++;
	}
	spin_unlock_irq(&pidmap_lock);
	return pid;

out_unlock:
	spin_unlock_irq(&pidmap_lock);
	put_pid_ns(ns);
	// The error user space has always seen for a namespace whose init has exited.
	retval = -ENOMEM;
	i = -1;

out_free:
	undo_alloc_numbers(pid, ns, i);
	kmem_cache_free(ns->pid_cachep, pid);
	return (struct pid *)ERR_PTR(retval);
}

extern "C" void disable_pid_allocation(struct pid_namespace *ns)
{
	spin_lock_irq(&pidmap_lock);
	ns->pid_allocated &= ~PIDNS_ADDING;
	spin_unlock_irq(&pidmap_lock);
}

extern "C" struct pid *find_pid_ns(int nr, struct pid_namespace *ns)
{
	return (struct pid *)idr_find(&ns->idr, nr);
}

extern "C" struct pid *find_vpid(int nr)
{
	return find_pid_ns(nr, task_active_pid_ns(current));
}

// The field of task or its group that holds its record of type.
static struct pid **task_pid_ptr(struct task_struct *task, enum pid_type type)
{
	return (type == PIDTYPE_PID) ? &task->thread_pid : &task->signal->pids[type];
}

// Not built yet: the task-list lock; attach, detach and change are serialised by the caller.
extern "C" void attach_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = *task_pid_ptr(task, type);

	hlist_add_head_rcu(&task->pid_links[type], &pid->tasks[type]);
}

static void __change_pid(struct task_struct *task, enum pid_type type, struct pid *new_)
{
	struct pid **pid_ptr = task_pid_ptr(task, type);
	struct pid *pid = *pid_ptr;

	hlist_del_rcu(&task->pid_links[type]);
	*pid_ptr = new_;

	if (type == PIDTYPE_PID) {
		WARN_ON_ONCE(pid_has_task(pid, PIDTYPE_PID));
		wake_up_all(&pid->wait_pidfd);
	}

	for (int tmp = PIDTYPE_MAX; --tmp >= 0;)
		if (pid_has_task(pid, (enum pid_type)tmp))
			return;
	free_pid(pid);
}

extern "C" void detach_pid(struct task_struct *task, enum pid_type type)
{
	__change_pid(task, type, nullptr);
}

extern "C" void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	__change_pid(task, type, pid);
	attach_pid(task, type);
}

extern "C" void exchange_tids(struct task_struct *left, struct task_struct *right)
{
	struct pid *pid1 = left->thread_pid;
	struct pid *pid2 = right->thread_pid;
	struct hlist_head *head1 = &pid1->tasks[PIDTYPE_PID];
	struct hlist_head *head2 = &pid2->tasks[PIDTYPE_PID];

	// Swap the single-entry thread lists, then the tasks' own pointers and numbers.
	hlist_swap_heads_rcu(head1, head2);
	WRITE_ONCE(left->thread_pid, pid2);
	WRITE_ONCE(right->thread_pid, pid1);
	WRITE_ONCE(left->pid, pid_nr(pid2));
	WRITE_ONCE(right->pid, pid_nr(pid1));
}

extern "C" void transfer_pid(struct task_struct *old, struct task_struct *new_, enum pid_type type)
{
	WARN_ON_ONCE(type == PIDTYPE_PID);
	hlist_replace_rcu(&old->pid_links[type], &new_->pid_links[type]);
}

extern "C" struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	struct task_struct *result = nullptr;

	if (pid) {
		struct hlist_node *first = rcu_dereference(pid->tasks[type].first);

		if (first)
			result = pid_link_task(first, type);
	}
	return result;
}

extern "C" struct task_struct *find_task_by_pid_ns(pid_t nr, struct pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

extern "C" struct task_struct *find_task_by_vpid(pid_t vnr)
{
	return find_task_by_pid_ns(vnr, task_active_pid_ns(current));
}

extern "C" struct task_struct *find_get_task_by_vpid(pid_t nr)
{
	struct task_struct *task;

	rcu_read_lock();
	task = find_task_by_vpid(nr);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	return task;
}

extern "C" struct pid *get_task_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid;

	rcu_read_lock();
	pid = get_pid(rcu_dereference(*task_pid_ptr(task, type)));
	rcu_read_unlock();
	return pid;
}

extern "C" struct task_struct *get_pid_task(struct pid *pid, enum pid_type type)
{
	struct task_struct *result;

	rcu_read_lock();
	result = pid_task(pid, type);
	if (result)
		get_task_struct(result);
	rcu_read_unlock();
	return result;
}

extern "C" struct pid *find_get_pid(pid_t nr)
{
	struct pid *pid;

	rcu_read_lock();
	pid = get_pid(find_vpid(nr));
	rcu_read_unlock();
	return pid;
}

extern "C" pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns)
{
	struct upid *upid;
	pid_t nr = 0;

	if (pid && ns && ns->level <= pid->level) {
		upid = &pid->numbers[ns->level];
		// The number at that depth belongs to another namespace: the ID is not visible in ns.
		if (upid->ns == ns)
			nr = upid->nr;
	}
	return nr;
}

extern "C" pid_t pid_vnr(struct pid *pid)
{
	return pid_nr_ns(pid, task_active_pid_ns(current));
}

extern "C" pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	pid_t nr = 0;

	rcu_read_lock();
	if (!ns)
		ns = task_active_pid_ns(current);
	// A group record is reached through the group, which a reaped task no longer has.
	if (type == PIDTYPE_PID || task->signal)
		nr = pid_nr_ns(rcu_dereference(*task_pid_ptr(task, type)), ns);
	rcu_read_unlock();
	return nr;
}

extern "C" struct pid_namespace *task_active_pid_ns(struct task_struct *tsk)
{
	return ns_of_pid(task_pid(tsk));
}

extern "C" struct pid *find_ge_pid(int nr, struct pid_namespace *ns)
{
	return (struct pid *)idr_get_next(&ns->idr, &nr);
}

extern "C" int pidfd_prepare(struct pid *pid, unsigned int flags, struct file **)
{
	// A thread pidfd names any thread; a process pidfd only a thread-group leader.
	if (!pid || !pid_has_task(pid, (flags & PIDFD_THREAD) ? PIDTYPE_PID : PIDTYPE_TGID))
		return -EINVAL;
	// Not built yet: the pidfd file system and file descriptors; no pidfd file can be made.
	return -ENOSYS;
}

// Not built yet: file descriptors; no descriptor can name a pidfd yet.
extern "C" struct pid *pidfd_get_pid(unsigned int, unsigned int *)
{
	return (struct pid *)ERR_PTR(-EBADF);
}

extern "C" struct task_struct *pidfd_get_task(int pidfd, unsigned int *flags)
{
	struct task_struct *task;
	struct pid *pid = pidfd_get_pid((unsigned int)pidfd, flags);

	if (IS_ERR(pid))
		return (struct task_struct *)pid;
	task = get_pid_task(pid, PIDTYPE_TGID);
	put_pid(pid);
	if (!task)
		return (struct task_struct *)ERR_PTR(-ESRCH);
	return task;
}

extern "C" long sys_pidfd_open(pid_t pid, unsigned int flags)
{
	struct pid *p;
	int fd;

	if (flags & ~(PIDFD_NONBLOCK | PIDFD_THREAD))
		return -EINVAL;
	if (pid <= 0)
		return -EINVAL;

	p = find_get_pid(pid);
	if (!p)
		return -ESRCH;
	fd = pidfd_prepare(p, flags, nullptr);
	put_pid(p);
	return fd;
}

// Not built yet: file descriptors and ptrace access checks; only the argument checks stand.
extern "C" long sys_pidfd_getfd(int pidfd, int, unsigned int flags)
{
	unsigned int f_flags;
	struct pid *pid;

	if (flags)
		return -EINVAL;
	pid = pidfd_get_pid((unsigned int)pidfd, &f_flags);
	if (IS_ERR(pid))
		return PTR_ERR(pid);
	put_pid(pid);
	return -ESRCH;
}

// Not built yet: sysctls; "pid_max" (mode 0644) would read and write pid_max within
// [pid_max_floor, pid_max_ceiling], refusing other values with -EINVAL.

extern "C" void __init pid_idr_init(void)
{
	const unsigned int cpus = num_possible_cpus();

	// Room for a good number of tasks per CPU on large machines, within what the map allows.
	pid_max = min(pid_max_ceiling, max(pid_max, (int)(PIDS_PER_CPU_DEFAULT * cpus)));
	pid_max_floor = max(pid_max_floor, (int)(PIDS_PER_CPU_MIN * cpus));
	pr_info("pid_max: default: %u minimum: %u\n", pid_max, pid_max_floor);

	idr_init(&init_pid_ns.idr);
	init_pid_ns.pid_cachep = kmem_cache_create("pid", sizeof(struct pid), __alignof__(u64),
	                                           SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}
