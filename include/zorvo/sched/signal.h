/*
 * The signal side of tasks: the shared action table (sighand_struct), the per-process record
 * (signal_struct), the job-control bits, and the tests every path uses to see pending signals.
 */
#pragma once
#include <zorvo/atomic.h>
#include <zorvo/bitops.h>
#include <zorvo/compiler.h>
#include <zorvo/list.h>
#include <zorvo/mutex.h>
#include <zorvo/rwsem.h>
#include <zorvo/sched.h>
#include <zorvo/signal.h>
#include <zorvo/wait.h>
#include <zorvo/spinlock.h>
#include <zorvo/types.h>
#include <uapi/asm-generic/resource.h>

struct core_state;
struct tty_struct;

/* The table of signal actions, shared by threads created with a shared table. */
struct sighand_struct {
	spinlock_t siglock; /* taken with interrupts off; guards the queues, sets, actions and job control */
	refcount_t count;
	struct wait_queue_head signalfd_wqh; /* woken whenever a signal is queued here */
	struct k_sigaction action[_NSIG]; /* protected by siglock */
};

/* The per-thread-group record. */
struct signal_struct {
	refcount_t sigcnt;
	atomic_t live;
	int nr_threads;       /* protected by siglock */
	int quick_threads;
	struct list_head thread_head; /* the group's threads, through thread_node */
	struct wait_queue_head wait_chldexit; /* where wait4 sleeps */
	struct task_struct *curr_target; /* protected by siglock */
	struct sigpending shared_pending; /* protected by siglock */
	struct hlist_head multiprocess;   /* forks in progress; protected by siglock */
	int group_exit_code;              /* protected by siglock */
	int notify_count;
	struct task_struct *group_exec_task;
	int group_stop_count; /* protected by siglock */
	unsigned int flags;   /* SF_*; protected by siglock */
	struct core_state *core_state;
	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;
	struct list_head posix_timers;
	/* Not built yet: interval timers; real_timer, the ITIMER_REAL timer. */
	u64 it_real_incr; /* interval of the real timer in nanoseconds, 0 for one-shot */
	struct pid *pids[PIDTYPE_MAX]; /* the group's TGID, PGID and SID records */
	struct tty_struct *tty;
	struct rlimit rlim[RLIM_NLIMITS]; /* protected by the group leader's alloc_lock */
	short oom_score_adj;
	short oom_score_adj_min;
	struct mutex cred_guard_mutex;
	struct rw_semaphore exec_update_lock;
};

/* signal_struct::flags. */
#define SF_STOP_STOPPED 0x00000001
#define SF_STOP_CONTINUED 0x00000002
#define SF_GROUP_EXIT 0x00000004
#define SF_REPORT_STOPPED 0x00000010
#define SF_REPORT_CONTINUED 0x00000020
#define SF_UNKILLABLE 0x00000040
#define SF_STOP_MASK (SF_REPORT_CONTINUED | SF_REPORT_STOPPED | SF_STOP_CONTINUED | SF_STOP_STOPPED)

/* Setting stop flags replaces the whole stop mask. */
static inline void signal_set_stop_flags(struct signal_struct *sig, unsigned int flags)
{
	sig->flags = (sig->flags & ~SF_STOP_MASK) | flags;
}

/* task_struct::jobctl. */
#define JC_STOP_SIGMASK 0xffffUL
#define JC_STOP_DEQUEUED_BIT 16
#define JC_STOP_PENDING_BIT 17
#define JC_STOP_CONSUME_BIT 18
#define JC_TRAP_STOP_BIT 19
#define JC_TRAP_NOTIFY_BIT 20
#define JC_TRAPPING_BIT 21
#define JC_LISTENING_BIT 22
#define JC_TRAP_FREEZE_BIT 23
#define JC_PTRACE_FROZEN_BIT 24
#define JC_STOPPED_BIT 26
#define JC_TRACED_BIT 27
#define JC_STOP_DEQUEUED (1UL << JC_STOP_DEQUEUED_BIT)
#define JC_STOP_PENDING (1UL << JC_STOP_PENDING_BIT)
#define JC_STOP_CONSUME (1UL << JC_STOP_CONSUME_BIT)
#define JC_TRAP_STOP (1UL << JC_TRAP_STOP_BIT)
#define JC_TRAP_NOTIFY (1UL << JC_TRAP_NOTIFY_BIT)
#define JC_TRAPPING (1UL << JC_TRAPPING_BIT)
#define JC_LISTENING (1UL << JC_LISTENING_BIT)
#define JC_TRAP_FREEZE (1UL << JC_TRAP_FREEZE_BIT)
#define JC_PTRACE_FROZEN (1UL << JC_PTRACE_FROZEN_BIT)
#define JC_STOPPED (1UL << JC_STOPPED_BIT)
#define JC_TRACED (1UL << JC_TRACED_BIT)
#define JC_TRAP_MASK (JC_TRAP_STOP | JC_TRAP_NOTIFY)
#define JC_PENDING_MASK (JC_STOP_PENDING | JC_TRAP_MASK)

/* task_struct::ptrace. */
#define PTF_TRACED 0x00000001
#define PTF_SEIZED 0x00010000

/* Alternate signal stack is off. */
#define SAS_SS_DISABLED SS_DISABLE

__BEGIN_C
/* Non-zero: report dropped and fatal signals in the log. */
extern int log_fatal_signals;

struct sighand_struct *__lock_task_sighand(struct task_struct *tsk, unsigned long *flags);
__END_C

static inline struct sighand_struct *lock_task_sighand(struct task_struct *tsk, unsigned long *flags)
{
	return __lock_task_sighand(tsk, flags);
}

static inline void unlock_task_sighand(struct task_struct *tsk, unsigned long *flags)
{
	spin_unlock_irqrestore(&tsk->sighand->siglock, *flags);
}

static inline int task_sigpending(struct task_struct *p) { return test_tsk_thread_flag(p, TF_SIGNAL_PENDING); }

static inline int signal_pending(struct task_struct *p)
{
	// A notification also interrupts sleeps, so its work runs before the return to user space.
	if (test_tsk_thread_flag(p, TF_SIGNAL_NOTIFY))
		return 1;
	return task_sigpending(p);
}

static inline int __fatal_signal_pending(struct task_struct *p)
{
	return sigismember(&p->pending.signal, SIGKILL);
}

static inline int fatal_signal_pending(struct task_struct *p)
{
	return task_sigpending(p) && __fatal_signal_pending(p);
}

static inline int signal_pending_state(unsigned int state, struct task_struct *p)
{
	if (!(state & (TS_INTERRUPTIBLE | TS_WAKEKILL)))
		return 0;
	if (!signal_pending(p))
		return 0;
	return (state & TS_INTERRUPTIBLE) || __fatal_signal_pending(p);
}

static inline void signal_wake_up(struct task_struct *t, bool fatal)
{
	unsigned int state = 0;

	if (fatal && !(t->jobctl & JC_PTRACE_FROZEN)) {
		t->jobctl &= ~(JC_STOPPED | JC_TRACED);
		state = TS_WAKEKILL | TS_TRACED;
	}
	signal_wake_up_state(t, state);
}

static inline void ptrace_signal_wake_up(struct task_struct *t, bool resume)
{
	unsigned int state = 0;

	if (resume) {
		t->jobctl &= ~JC_TRACED;
		state = TS_TRACED;
	}
	signal_wake_up_state(t, state);
}

static inline unsigned long task_rlimit(const struct task_struct *task, unsigned int limit)
{
	return READ_ONCE(task->signal->rlim[limit].rlim_cur);
}

static inline bool thread_group_leader(struct task_struct *p) { return p->exit_signal >= 0; }

#define for_each_thread(p, t) list_for_each_entry(t, &(p)->signal->thread_head, thread_node)
