/* Tasks: the task record, its states and flags, and the scheduler's calls. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/atomic.h>
#include <zorvo/cpumask.h>
#include <zorvo/list.h>
#include <zorvo/rbtree.h>
#include <zorvo/spinlock_types.h>
#include <zorvo/spinlock.h>
#include <zorvo/sched/entity.h>
#include <zorvo/sched/prio.h>
#include <zorvo/signal_types.h>
#include <asm/bitops.h>
#include <asm/current.h>
#include <asm/processor.h>
#include <asm/thread_info.h>

struct audit_context;
struct backing_dev_info;
struct cfs_rq;
struct completion;
struct cred;
struct css_set;
struct files_struct;
struct fs_struct;
struct io_context;
struct io_uring_task;
struct mm_struct;
struct nsproxy;
struct pid;
struct robust_list_head;
struct sched_class;
struct seccomp_filter;
struct sighand_struct;
struct signal_struct;
struct task_group;
struct vm_struct;
struct cgroup;

/* Run states (__state): a bit set shared by the whole system. */
#define TS_RUNNING 0x0000
#define TS_INTERRUPTIBLE 0x0001
#define TS_UNINTERRUPTIBLE 0x0002
#define TS_STOPPED 0x0004
#define TS_TRACED 0x0008
#define EXIT_DEAD 0x0010
#define EXIT_ZOMBIE 0x0020
#define TS_PARKED 0x0040
#define TS_DEAD 0x0080
#define TS_WAKEKILL 0x0100
#define TS_WAKING 0x0200
#define TS_NOLOAD 0x0400
#define TS_NEW 0x0800
#define TS_RTLOCK_WAIT 0x1000
#define TS_FREEZABLE 0x2000
#define TS_FROZEN 0x8000
#define TS_NORMAL (TS_INTERRUPTIBLE | TS_UNINTERRUPTIBLE)
#define TS_KILLABLE (TS_WAKEKILL | TS_UNINTERRUPTIBLE)
#define TS_IDLE (TS_UNINTERRUPTIBLE | TS_NOLOAD)
#define TS_SPECIAL_MASK 0x80cc

/* Task flags (flags). */
#define TF_IDLE_TASK 0x00000002
#define TF_EXITING 0x00000004
#define TF_AFTER_COREDUMP 0x00000008
#define TF_IO_WORKER 0x00000010
#define TF_WORKQUEUE_WORKER 0x00000020
#define TF_FORKED_NO_EXEC 0x00000040
#define TF_USED_SUPERUSER 0x00000100
#define TF_DUMPED_CORE 0x00000200
#define TF_KILLED_BY_SIGNAL 0x00000400
#define TF_OVER_NPROC 0x00001000
#define TF_USER_WORKER 0x00004000
#define TF_NOFREEZE 0x00008000
#define TF_KERNEL_THREAD 0x00200000
#define TF_NO_AFFINITY_CHANGE 0x04000000

/* Clone flags: a 64-bit word; the legacy call's low byte carries the exit signal. */
#define CF_EXIT_SIGNAL_MASK 0xffULL
#define CF_NEW_TIME_NS 0x80ULL
#define CF_SHARE_VM 0x100ULL
#define CF_SHARE_FS 0x200ULL
#define CF_SHARE_FILES 0x400ULL
#define CF_SHARE_SIGHAND 0x800ULL
#define CF_PIDFD 0x1000ULL
#define CF_PTRACE 0x2000ULL
#define CF_VFORK 0x4000ULL
#define CF_SAME_PARENT 0x8000ULL
#define CF_THREAD 0x10000ULL
#define CF_NEW_MNT_NS 0x20000ULL
#define CF_SHARE_SYSVSEM 0x40000ULL
#define CF_SET_TLS 0x80000ULL
#define CF_PARENT_SETTID 0x100000ULL
#define CF_CHILD_CLEARTID 0x200000ULL
#define CF_DETACHED 0x400000ULL
#define CF_UNTRACED 0x800000ULL
#define CF_CHILD_SETTID 0x1000000ULL
#define CF_NEW_CGROUP_NS 0x2000000ULL
#define CF_NEW_UTS_NS 0x4000000ULL
#define CF_NEW_IPC_NS 0x8000000ULL
#define CF_NEW_USER_NS 0x10000000ULL
#define CF_NEW_PID_NS 0x20000000ULL
#define CF_NEW_NET_NS 0x40000000ULL
#define CF_SHARE_IO 0x80000000ULL
#define CF_CLEAR_SIGHAND 0x100000000ULL
#define CF_INTO_CGROUP 0x200000000ULL

#define TASK_COMM_LEN 16

/* The four process-ID types a task is linked under. */
enum pid_type { PIDTYPE_PID, PIDTYPE_TGID, PIDTYPE_PGID, PIDTYPE_SID, PIDTYPE_MAX };

/* Not built yet: the real-time class entity (no task can join that class). */
struct sched_rt_entity {
	struct list_head run_list;
	unsigned int time_slice;
};
/* Not built yet: the deadline class entity (no task can join that class). */
struct sched_dl_entity {
	struct rb_node rb_node;
	u64 runtime;
	u64 deadline;
};

/* Run-delay statistics. */
struct sched_info {
	unsigned long pcount;
	u64 run_delay;
	u64 last_arrival;
	u64 last_queued;
};

/* A link in a deferred wake-up list. */
struct wake_q_node {
	struct wake_q_node *next;
};

/* A cross-CPU call node (the task's link on a remote CPU's wake list). */
struct __call_single_node {
	struct __call_single_node *next;
	unsigned int u_flags;
};

/* The argument block of every task creation, filled on the caller's stack. */
struct kernel_clone_args {
	u64 flags;
	int *pidfd;
	int *child_tid;
	int *parent_tid;
	const char *name;
	int exit_signal;
	u32 kthread : 1;
	u32 io_thread : 1;
	u32 user_worker : 1;
	u32 no_files : 1;
	unsigned long stack;
	unsigned long stack_size;
	unsigned long tls;
	pid_t *set_tid;
	size_t set_tid_size;
	int cgroup;
	int idle;
	int (*fn)(void *arg);
	void *fn_arg;
	struct cgroup *cgrp;
	struct css_set *cset;
	unsigned int kill_seq;
};

struct task_struct {
	struct thread_info thread_info; /* must stay first: the flags word is at offset 0 */
	unsigned int __state;

	/* The scheduler's fields. */
	unsigned int saved_state;
	void *stack;
	refcount_t usage;
	unsigned int flags;
	unsigned int ptrace;
	int on_cpu;
	struct __call_single_node wake_entry;
	unsigned int wakee_flips;
	unsigned long wakee_flip_decay_ts;
	struct task_struct *last_wakee;
	int recent_used_cpu;
	int wake_cpu;
	int on_rq;
	int prio;
	int static_prio;
	int normal_prio;
	unsigned int rt_priority;
	struct sched_entity se;
	struct sched_rt_entity rt;
	struct sched_dl_entity dl;
	struct sched_dl_entity *dl_server;
	const struct sched_class *sched_class;
	struct task_group *sched_task_group;
	struct hlist_head preempt_notifiers;
	unsigned int policy;
	unsigned long max_allowed_capacity;
	int nr_cpus_allowed;
	const cpumask_t *cpus_ptr;
	cpumask_t *user_cpus_ptr;
	cpumask_t cpus_mask;
	void *migration_pending;
	unsigned short migration_disabled;
	unsigned short migration_flags;
	struct sched_info sched_info;
	struct list_head tasks;
	struct rb_node pushable_dl_tasks;
	unsigned sched_reset_on_fork : 1;
	unsigned sched_contributes_to_load : 1;
	unsigned sched_migrated : 1;
	unsigned sched_task_hot : 1;
	unsigned sched_remote_wakeup : 1;
	unsigned sched_rt_mutex : 1;
	unsigned in_iowait : 1;
	struct wake_q_node wake_q;

	/* Process management. */
	struct mm_struct *mm;
	struct mm_struct *active_mm;
	int exit_state;
	int exit_code;
	int exit_signal;
	int pdeath_signal;
	unsigned long jobctl;
	unsigned int personality;
	unsigned long atomic_flags;
	pid_t pid;
	pid_t tgid;
	unsigned long stack_canary;
	struct task_struct *real_parent;
	struct task_struct *parent;
	struct list_head children;
	struct list_head sibling;
	struct task_struct *group_leader;
	struct list_head ptraced;
	struct list_head ptrace_entry;
	struct pid *thread_pid;
	struct hlist_node pid_links[PIDTYPE_MAX];
	struct list_head thread_node;
	struct completion *vfork_done;
	int *set_child_tid;
	int *clear_child_tid;
	void *worker_private;
	u64 utime;
	u64 stime;
	u64 gtime;
	unsigned long nvcsw;
	unsigned long nivcsw;
	u64 start_time;
	u64 start_boottime;
	unsigned long min_flt;
	unsigned long maj_flt;
	const struct cred *ptracer_cred;
	const struct cred *real_cred;
	const struct cred *cred;
	char comm[TASK_COMM_LEN];
	void *sysvsem;
	struct list_head sysvshm;
	struct fs_struct *fs;
	struct files_struct *files;
	struct io_uring_task *io_uring;
	struct nsproxy *nsproxy;
	struct signal_struct *signal;
	struct sighand_struct *sighand;
	sigset_t blocked;
	sigset_t real_blocked;
	/* The mask to put back once a call that set a temporary one (sigsuspend, pselect) is done. */
	sigset_t saved_sigmask;
	unsigned restore_sigmask : 1;
	struct sigpending pending;
	unsigned long sas_ss_sp;
	size_t sas_ss_size;
	unsigned int sas_ss_flags;
	struct callback_head *task_works;
	void *seccomp;
	u64 parent_exec_id;
	u64 self_exec_id;
	spinlock_t alloc_lock; /* guards mm, fs, files, nsproxy, comm and vfork_done changes */
	raw_spinlock_t pi_lock; /* serialises wake-ups and attribute changes of the task */
	struct io_context *io_context;
	struct css_set *cgroups;
	struct robust_list_head *robust_list;
	struct list_head pi_state_list;
	void *futex_exit_mutex;
	unsigned int futex_state;
	int nr_dirtied;
	int nr_dirtied_pause;
	unsigned long dirty_paused_when;
	struct callback_head rcu;
	refcount_t rcu_users;
	struct vm_struct *stack_vm_area;
	refcount_t stack_refcount;

	/* Architecture register state: must stay last. */
	struct thread_struct thread;
};

/* Wake flags passed to select_task_rq and wakeup_preempt. */
#define WAKE_EXEC 0x02
#define WAKE_FORK 0x04
#define WAKE_TTWU 0x08
#define WAKE_SYNC 0x10
#define WAKE_MIGRATED 0x20
#define WAKE_CURRENT_CPU 0x40
#define WAKE_RQ_SELECTED 0x80

/* Scheduler text: the switch path and sleeping primitives, skipped when a sleeper's wait address is sought. */
#define __sched __section(".sched.text") noinline

__BEGIN_C
void sched_init(void);
void sched_init_smp(void);
void schedule(void);
void schedule_idle(void);
void schedule_preempt_disabled(void);
void preempt_schedule_irq(void);
void io_schedule(void);
long io_schedule_timeout(long timeout);
int io_schedule_prepare(void);
void io_schedule_finish(int token);
void schedule_tail(struct task_struct *prev);
void __noreturn do_task_dead(void);
int wake_up_process(struct task_struct *p);
int wake_up_state(struct task_struct *p, unsigned int state);
int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags);
struct wait_queue_entry;
/* The standard wake function of wait queues: wakes the entry's task with the given state mask. */
int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key);
void wake_up_new_task(struct task_struct *p);
void wake_up_if_idle(int cpu);
void kick_process(struct task_struct *p);
int task_curr(const struct task_struct *p);
unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state);
int task_call_func(struct task_struct *p, int (*func)(struct task_struct *p, void *arg), void *arg);
int sched_fork(unsigned long clone_flags, struct task_struct *p);
int sched_cgroup_fork(struct task_struct *p, struct kernel_clone_args *kargs);
void sched_cancel_fork(struct task_struct *p);
void sched_post_fork(struct task_struct *p);
int select_task_rq(struct task_struct *p, int cpu, int *wake_flags);
void init_idle(struct task_struct *idle, int cpu);
void yield(void);
void do_sched_yield(void);
void set_user_nice(struct task_struct *p, long nice);
int __cond_resched(void);
int __cond_resched_lock(spinlock_t *lock);
int __cond_resched_rwlock_read(rwlock_t *lock);
int __cond_resched_rwlock_write(rwlock_t *lock);
unsigned long get_wchan(struct task_struct *p);
void sched_tick(void);
u32 nr_running(void);
u64 nr_context_switches_cpu(int cpu);
u64 nr_context_switches(void);
u32 nr_iowait_cpu(int cpu);
u32 nr_iowait(void);
bool single_task_running(void);
u64 task_sched_runtime(struct task_struct *p);
int in_sched_functions(unsigned long addr);
/* The scheduler text's bounds (linker script). */
extern char __sched_text_start[], __sched_text_end[];
/* Sleep until timeout jiffies passed or the task is woken; returns the jiffies left. */
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_idle(long timeout);
long schedule_timeout_uninterruptible(long timeout);
__END_C

/* The nice value behind a task's static priority. */
static inline int task_nice(const struct task_struct *p) { return PRIO_TO_NICE(p->static_prio); }

/* The CPU the task runs on, or last ran on, or will run on when woken. */
static inline unsigned int task_cpu(const struct task_struct *p) { return READ_ONCE(p->thread_info.cpu); }

/*
 * Marks a function that may sleep. Sleeping where it must not is caught where it happens:
 * __schedule reports scheduling while atomic.
 */
#define might_sleep() do { } while (0)

static inline bool task_is_running(const struct task_struct *p) { return READ_ONCE(p->__state) == TS_RUNNING; }

/* Need-resched: a thread flag of the task, mirrored (inverted) in the preempt count of its CPU. */
static inline void set_tsk_need_resched(struct task_struct *p)
{
	set_bit(TF_RESCHED_REQUEST, &p->thread_info.flags);
}
static inline void clear_tsk_need_resched(struct task_struct *p)
{
	clear_bit(TF_RESCHED_REQUEST, &p->thread_info.flags);
}
static inline bool test_tsk_need_resched(const struct task_struct *p)
{
	return (READ_ONCE(p->thread_info.flags) >> TF_RESCHED_REQUEST) & 1;
}

/* ---- Task records ------------------------------------------------------------------------------- */

static inline struct thread_info *task_thread_info(struct task_struct *task)
{
	return &task->thread_info;
}

#define current_thread_info() (&current->thread_info)

/* Thread flags of any task: locked bit operations, so that other CPUs may change them too. */
static inline void set_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	set_bit(flag, &task_thread_info(tsk)->flags);
}

static inline void clear_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	clear_bit(flag, &task_thread_info(tsk)->flags);
}

static inline bool test_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	return test_bit(flag, &task_thread_info(tsk)->flags);
}

static inline bool test_and_set_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	return test_and_set_bit(flag, &task_thread_info(tsk)->flags);
}

static inline bool test_and_clear_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	return test_and_clear_bit(flag, &task_thread_info(tsk)->flags);
}

#define set_thread_flag(flag) set_tsk_thread_flag(current, flag)
#define clear_thread_flag(flag) clear_tsk_thread_flag(current, flag)
#define test_thread_flag(flag) test_tsk_thread_flag(current, flag)
#define test_and_set_thread_flag(flag) test_and_set_tsk_thread_flag(current, flag)
#define test_and_clear_thread_flag(flag) test_and_clear_tsk_thread_flag(current, flag)

/* Task speculation attributes (atomic_flags), bit numbers. */
#define TA_SSB_DISABLE 3
#define TA_IB_DISABLE 5
#define TA_SSB_NOEXEC 7

/* The thread ID as a number in the initial process-ID namespace. */
static inline pid_t task_pid_nr(const struct task_struct *tsk)
{
	return tsk->pid;
}

static inline pid_t task_tgid_nr(const struct task_struct *tsk)
{
	return tsk->tgid;
}

static inline bool is_idle_task(const struct task_struct *p)
{
	return !!(p->flags & TF_IDLE_TASK);
}

static inline struct task_struct *get_task_struct(struct task_struct *t)
{
	refcount_inc(&t->usage);
	return t;
}

__BEGIN_C
void __put_task_struct(struct task_struct *t);
void __put_task_struct_rcu_cb(struct callback_head *rhp);
char *__get_task_comm(char *buf, size_t buf_size, struct task_struct *tsk);
void __set_task_comm(struct task_struct *tsk, const char *buf, bool exec);
__END_C

static inline void put_task_struct(struct task_struct *t)
{
	if (refcount_dec_and_test(&t->usage))
		__put_task_struct(t);
}

static inline void set_task_comm(struct task_struct *tsk, const char *from)
{
	__set_task_comm(tsk, from, false);
}

/* The running task must give up the CPU at the next opportunity. */
static inline bool need_resched(void) { return test_tsk_need_resched(current); }

/*
 * A task about to sleep sets its state, then tests its wake-up condition, then calls schedule. A
 * waker sets the condition, then wakes; the full barrier of set_current_state keeps the state
 * store ahead of the condition test, so a wake-up between the two is never lost.
 */
#define __set_current_state(state) WRITE_ONCE(current->__state, (state))
#define set_current_state(state)                                                                      \
	do {                                                                                          \
		WRITE_ONCE(current->__state, (state));                                                \
		__atomic_thread_fence(__ATOMIC_SEQ_CST);                                              \
	} while (0)
/* A state that wake-ups of other kinds must not overwrite (stopped, traced, dead): set under pi_lock. */
#define set_special_state(state)                                                                      \
	do {                                                                                          \
		unsigned long __ss_flags;                                                             \
		raw_spin_lock_irqsave(&current->pi_lock, __ss_flags);                                 \
		WRITE_ONCE(current->__state, (state));                                                \
		raw_spin_unlock_irqrestore(&current->pi_lock, __ss_flags);                            \
	} while (0)

/* A preemption point: switches if a reschedule is pending and the context allows it. */
static inline int _cond_resched(void) { return __cond_resched(); }
#define cond_resched() _cond_resched()
#define cond_resched_lock(lock) __cond_resched_lock(lock)
#define cond_resched_rwlock_read(lock) __cond_resched_rwlock_read(lock)
#define cond_resched_rwlock_write(lock) __cond_resched_rwlock_write(lock)

/* Sleeps with no timeout at all: only a wake-up ends them. */
#define MAX_SCHEDULE_TIMEOUT ((long)(~0UL >> 1))

/*
 * Not built yet: task affinity and migration. Only the boot CPU runs, so a new set of allowed CPUs
 * is recorded for the task and nothing has to move. do_set_cpus_allowed's caller holds pi_lock.
 */
static inline void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask)
{
	cpumask_copy(&p->cpus_mask, new_mask);
	p->nr_cpus_allowed = (int)cpumask_weight(new_mask);
}
static inline int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask)
{
	do_set_cpus_allowed(p, new_mask);
	return 0;
}
