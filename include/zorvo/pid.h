/*
 * Process IDs. A pid record names a task, a thread group, a process group or a session, with one
 * number in each process-ID namespace from the innermost up to the initial one. Tasks link
 * themselves into the records they use; a number becomes a task by finding the record in one
 * namespace and taking the first task on its list of the wanted type. A record outlives its tasks
 * while references remain, so a reused number never confuses a holder of the old record.
 */
#pragma once
#include <zorvo/atomic.h>
#include <zorvo/compiler.h>
#include <zorvo/list.h>
#include <zorvo/rcupdate.h>
#include <zorvo/sched.h>
#include <zorvo/spinlock_types.h>
#include <zorvo/types.h>
#include <zorvo/wait.h>

struct pid_namespace;
struct dentry;
struct file;

/* One level of an ID: its number in one namespace. */
struct upid {
	int nr;
	struct pid_namespace *ns;
};

struct pid {
	refcount_t count;
	unsigned int level; /* depth of the innermost namespace; 0 is the initial one */
	spinlock_t lock;    /* used by the pidfd file system */
	struct dentry *stashed;
	u64 ino;
	struct hlist_head tasks[PIDTYPE_MAX]; /* changed under the task-list write lock, read under RCU */
	struct hlist_head inodes;
	struct wait_queue_head wait_pidfd; /* woken when the task or thread group exits */
	struct callback_head rcu;
	struct upid numbers[1]; /* level + 1 entries, allocated with the record; [0] is the initial namespace */
};

/* Bit of pid_namespace::pid_allocated set while the namespace accepts new numbers. */
#define PIDNS_ADDING (1U << 31)

/* Numbers 1 to RESERVED_PIDS - 1 are not reused once the cursor has passed RESERVED_PIDS. */
#define RESERVED_PIDS 300
#define PID_MAX_DEFAULT 0x8000
#define PID_MAX_LIMIT (4 * 1024 * 1024)
#define PIDS_PER_CPU_DEFAULT 1024
#define PIDS_PER_CPU_MIN 8

/* pidfd flags: the thread bit, and the non-blocking bit of open files. */
#define PIDFD_THREAD 0x80
#define PIDFD_NONBLOCK 0x800

__BEGIN_C
/* The boot task's record (also the idle tasks'): number 0 in the initial namespace. */
extern struct pid init_struct_pid;
extern int pid_max;
extern int pid_max_floor;
extern const int pid_max_ceiling;

void pid_idr_init(void);
struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size);
void free_pid(struct pid *pid);
void put_pid(struct pid *pid);
void disable_pid_allocation(struct pid_namespace *ns);

void attach_pid(struct task_struct *task, enum pid_type type);
void detach_pid(struct task_struct *task, enum pid_type type);
void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid);
void exchange_tids(struct task_struct *left, struct task_struct *right);
void transfer_pid(struct task_struct *old, struct task_struct *new_, enum pid_type type);

struct pid *find_pid_ns(int nr, struct pid_namespace *ns);
struct pid *find_vpid(int nr);
struct pid *find_get_pid(int nr);
struct pid *find_ge_pid(int nr, struct pid_namespace *ns);
struct task_struct *pid_task(struct pid *pid, enum pid_type type);
struct task_struct *get_pid_task(struct pid *pid, enum pid_type type);
struct task_struct *find_task_by_pid_ns(pid_t nr, struct pid_namespace *ns);
struct task_struct *find_task_by_vpid(pid_t vnr);
struct task_struct *find_get_task_by_vpid(pid_t nr);
struct pid *get_task_pid(struct task_struct *task, enum pid_type type);

pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns);
pid_t pid_vnr(struct pid *pid);
pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns);
struct pid_namespace *task_active_pid_ns(struct task_struct *tsk);

int pidfd_prepare(struct pid *pid, unsigned int flags, struct file **ret);
struct pid *pidfd_get_pid(unsigned int fd, unsigned int *flags);
struct task_struct *pidfd_get_task(int pidfd, unsigned int *flags);
long sys_pidfd_open(pid_t pid, unsigned int flags);
long sys_pidfd_getfd(int pidfd, int fd, unsigned int flags);
__END_C

static inline struct pid *get_pid(struct pid *pid)
{
	if (pid)
		refcount_inc(&pid->count);
	return pid;
}

/* The number in the initial namespace. */
static inline pid_t pid_nr(struct pid *pid)
{
	return pid ? pid->numbers[0].nr : 0;
}

/* The namespace of the innermost level. */
static inline struct pid_namespace *ns_of_pid(struct pid *pid)
{
	return pid ? pid->numbers[pid->level].ns : nullptr;
}

/* Is some task linked to pid under type? */
static inline bool pid_has_task(struct pid *pid, enum pid_type type)
{
	return !hlist_empty(&pid->tasks[type]);
}

static inline struct pid *task_pid(struct task_struct *task) { return task->thread_pid; }

/* The task's numbers: _nr in the initial namespace, _vnr in the caller's, _nr_ns in ns. */
static inline pid_t task_pid_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PID, ns);
}
static inline pid_t task_pid_vnr(struct task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_PID, nullptr); }
static inline pid_t task_tgid_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_TGID, ns);
}
static inline pid_t task_tgid_vnr(struct task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_TGID, nullptr); }
static inline pid_t task_pgrp_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PGID, ns);
}
static inline pid_t task_pgrp_vnr(struct task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_PGID, nullptr); }
static inline pid_t task_session_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_SID, ns);
}
static inline pid_t task_session_vnr(struct task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_SID, nullptr); }

/* Is tsk the init of the initial namespace? */
static inline bool is_global_init(struct task_struct *tsk) { return tsk->tgid == 1; }

/* The task whose pid_links[type] is node. */
static inline struct task_struct *pid_link_task(struct hlist_node *node, enum pid_type type)
{
	return (struct task_struct *)((char *)(node - type) - offsetof(struct task_struct, pid_links));
}

/* Walk the tasks linked to pid under type. */
#define do_each_pid_task(pid, type, task)                                                             \
	do {                                                                                          \
		if ((pid) != NULL)                                                                    \
			for (struct hlist_node *__n = (pid)->tasks[type].first;                       \
			     __n && ((task) = pid_link_task(__n, type), 1);                                \
			     __n = __n->next) {
#define while_each_pid_task(pid, type, task)                                                          \
	if (type == PIDTYPE_PID)                                                                      \
		break;                                                                                \
	}                                                                                             \
	}                                                                                             \
	while (0)
