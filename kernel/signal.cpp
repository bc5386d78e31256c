// Signal records and queues: queue entries charged against the per-user pending limit, removing
// signals from queues, recomputing a thread's pending flag, taking the next signal, and the
// blocked-set and job-control primitives the rest of signal handling builds on.
//
// siglock of the action table guards every queue and set of the threads sharing it, blocked,
// real_blocked, jobctl and the actions; it is taken with interrupts off because signals are sent
// from interrupt context.
#include <zorvo/bug.h>
#include <zorvo/cred.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/jiffies.h>
#include <zorvo/pid.h>
#include <zorvo/printk.h>
#include <zorvo/rcupdate.h>
#include <zorvo/sched/signal.h>
#include <zorvo/signal.h>
#include <zorvo/slab.h>
#include <zorvo/user_namespace.h>
#include <zorvo/wait_bit.h>

static_assert(SIG_KERNEL_ONLY_MASK == 0x40100, "kernel-only set");
static_assert(SIG_KERNEL_STOP_MASK == 0x3c0000, "stop set");
static_assert(SIG_KERNEL_IGNORE_MASK == 0x8430000, "default-ignore set");
static_assert(SIG_KERNEL_COREDUMP_MASK == 0x418004fc, "core-dump set");
static_assert(SYNCHRONOUS_MASK == 0x400004d8, "synchronous set");
static_assert(SIG_SPECIFIC_SICODES_MASK == 0x500104d8, "own-codes set");
static_assert(UAPI_SA_FLAGS == 0xdc000807, "flags user space may set");
static_assert(sizeof(siginfo_t) == 128, "the user-space record is 128 bytes");
static_assert(offsetof(kernel_siginfo_t, _sifields._sigchld._utime) == 32 &&
                      offsetof(kernel_siginfo_t, _sifields._sigfault._addr_bnd._upper) == 40 &&
                      offsetof(kernel_siginfo_t, _sifields._sigfault._perf._flags) == 36 &&
                      offsetof(kernel_siginfo_t, _sifields._sigsys._arch) == 28 &&
                      offsetof(kernel_siginfo_t, _sifields._timer._sys_private) == 32,
              "user-visible record layout");

extern "C" {
int log_fatal_signals;
}

static struct kmem_cache *sigqueue_cachep;

// --- Queue entries ------------------------------------------------------------------------

// The per-user counters of t's real (objective) credentials.
static struct ucounts *task_ucounts(struct task_struct *t)
{
	struct ucounts *ucounts;

	rcu_read_lock();
	ucounts = rcu_dereference(t->real_cred)->ucounts;
	rcu_read_unlock();
	return ucounts;
}

// At most 10 reports per 5 seconds.
static bool dropped_signal_ratelimit(void)
{
	static unsigned long begin;
	static int printed;
	const unsigned long now = jiffies;

	if (!begin || time_after(now, begin + 5 * HZ)) {
		begin = now;
		printed = 0;
	}
	return printed++ < 10;
}

static void print_dropped_signal(int sig)
{
	if (!log_fatal_signals)
		return;
	if (!dropped_signal_ratelimit())
		return;
	pr_info("%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", current->comm, task_pid_nr(current), sig);
}

extern "C" struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t gfp_flags, int override_rlimit,
                                             const unsigned int sigqueue_flags)
{
	struct ucounts *ucounts = task_ucounts(t);
	struct sigqueue *q;
	long sigpending;

	// Charged before the allocation: the count at the user's own level decides.
	sigpending = inc_rlimit_get_ucounts(ucounts, UCOUNT_RLIMIT_SIGPENDING, override_rlimit);
	if (!sigpending)
		return nullptr;

	if (!override_rlimit && (unsigned long)sigpending > task_rlimit(t, RLIMIT_SIGPENDING)) {
		print_dropped_signal(sig);
		dec_rlimit_put_ucounts(ucounts, UCOUNT_RLIMIT_SIGPENDING);
		return nullptr;
	}

	q = (struct sigqueue *)kmem_cache_alloc(sigqueue_cachep, gfp_flags);
	if (!q) {
		dec_rlimit_put_ucounts(ucounts, UCOUNT_RLIMIT_SIGPENDING);
		return nullptr;
	}
	INIT_LIST_HEAD(&q->list);
	q->flags = (int)sigqueue_flags;
	q->ucounts = ucounts;
	return q;
}

extern "C" void __sigqueue_free(struct sigqueue *q)
{
	// A timer's entry belongs to the timer.
	if (q->flags & SQ_PREALLOC)
		return;
	if (q->ucounts) {
		dec_rlimit_put_ucounts(q->ucounts, UCOUNT_RLIMIT_SIGPENDING);
		q->ucounts = nullptr;
	}
	kmem_cache_free(sigqueue_cachep, q);
}

extern "C" struct sigqueue *sigqueue_alloc(void)
{
	return __sigqueue_alloc(-1, current, GFP_KERNEL, 0, SQ_PREALLOC);
}

extern "C" void sigqueue_free(struct sigqueue *q)
{
	spinlock_t *lock = &current->sighand->siglock;
	unsigned long flags;

	if (WARN_ON(!(q->flags & SQ_PREALLOC)))
		return;
	// Still queued: it becomes an ordinary entry, freed by whoever dequeues or flushes it.
	spin_lock_irqsave(lock, flags);
	q->flags &= ~SQ_PREALLOC;
	if (!list_empty(&q->list))
		q = nullptr;
	spin_unlock_irqrestore(lock, flags);

	if (q)
		__sigqueue_free(q);
}

extern "C" void flush_sigqueue(struct sigpending *queue)
{
	struct sigqueue *q;

	sigemptyset(&queue->signal);
	while (!list_empty(&queue->list)) {
		q = list_first_entry(&queue->list, struct sigqueue, list);
		list_del_init(&q->list);
		__sigqueue_free(q);
	}
}

extern "C" void flush_sigqueue_mask(sigset_t *mask, struct sigpending *s)
{
	struct sigqueue *q, *n;
	sigset_t m;

	sigandsets(&m, mask, &s->signal);
	if (sigisemptyset(&m))
		return;

	sigandnsets(&s->signal, &s->signal, mask);
	list_for_each_entry_safe(q, n, &s->list, list) {
		if (sigismember(mask, q->info.si_signo)) {
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
}

extern "C" void flush_signals(struct task_struct *t)
{
	unsigned long flags;

	spin_lock_irqsave(&t->sighand->siglock, flags);
	clear_tsk_thread_flag(t, TF_SIGNAL_PENDING);
	flush_sigqueue(&t->pending);
	flush_sigqueue(&t->signal->shared_pending);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
}

// Removes the entries of expired POSIX timers (their signals go with them unless another entry
// of the same signal stays).
static void __flush_itimer_signals(struct sigpending *pending)
{
	sigset_t signal, retain;
	struct sigqueue *q, *n;

	signal = pending->signal;
	sigemptyset(&retain);

	list_for_each_entry_safe(q, n, &pending->list, list) {
		const int sig = q->info.si_signo;

		if (q->info.si_code != SI_TIMER) {
			sigaddset(&retain, sig);
		} else {
			sigdelset(&signal, sig);
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
	sigorsets(&pending->signal, &signal, &retain);
}

extern "C" void flush_itimer_signals(void)
{
	struct task_struct *tsk = current;
	unsigned long flags;

	spin_lock_irqsave(&tsk->sighand->siglock, flags);
	__flush_itimer_signals(&tsk->pending);
	__flush_itimer_signals(&tsk->signal->shared_pending);
	spin_unlock_irqrestore(&tsk->sighand->siglock, flags);
}

extern "C" void ignore_signals(struct task_struct *t)
{
	for (int i = 0; i < _NSIG; ++i)
		t->sighand->action[i].sa.sa_handler = SIG_IGN;
	flush_signals(t);
}

// Exec keeps ignored signals ignored unless told otherwise; everything else goes back to default.
extern "C" void flush_signal_handlers(struct task_struct *t, int force_default)
{
	struct k_sigaction *ka = &t->sighand->action[0];

	for (int i = _NSIG; i != 0; i--, ka++) {
		if (force_default || ka->sa.sa_handler != SIG_IGN)
			ka->sa.sa_handler = SIG_DFL;
		ka->sa.sa_flags = 0;
		ka->sa.sa_restorer = nullptr;
		sigemptyset(&ka->sa.sa_mask);
	}
}

// --- The pending flag ---------------------------------------------------------------------

static bool has_pending_signals(const sigset_t *signal, const sigset_t *blocked)
{
	return (signal->sig[0] & ~blocked->sig[0]) != 0;
}

// Sets t's pending flag when something wants it to look; never clears it.
static bool recalc_sigpending_tsk(struct task_struct *t)
{
	if ((t->jobctl & (JC_PENDING_MASK | JC_TRAP_FREEZE)) || has_pending_signals(&t->pending.signal, &t->blocked) ||
	    has_pending_signals(&t->signal->shared_pending.signal, &t->blocked)) {
		// Not built yet: the control-group freezer; a frozen group would also count here.
		set_tsk_thread_flag(t, TF_SIGNAL_PENDING);
		return true;
	}
	return false;
}

extern "C" bool recalc_sigpending_and_wake(struct task_struct *t)
{
	if (recalc_sigpending_tsk(t)) {
		signal_wake_up(t, false);
		return true;
	}
	return false;
}

extern "C" void recalc_sigpending(void)
{
	// Not built yet: the freezer; a thread it wants would keep its flag here.
	if (!recalc_sigpending_tsk(current))
		clear_tsk_thread_flag(current, TF_SIGNAL_PENDING);
}

extern "C" void calculate_sigpending(void)
{
	// Signals may have been delayed while the fork ran: look once, then recompute.
	spin_lock_irq(&current->sighand->siglock);
	set_tsk_thread_flag(current, TF_SIGNAL_PENDING);
	recalc_sigpending();
	spin_unlock_irq(&current->sighand->siglock);
}

extern "C" void signal_wake_up_state(struct task_struct *t, unsigned int state)
{
	set_tsk_thread_flag(t, TF_SIGNAL_PENDING);
	// Not built yet: other CPUs; a thread that was not asleep is the caller itself, which sees
	// the flag on its way back to user mode, so there is nobody to kick.
	wake_up_state(t, state | TS_INTERRUPTIBLE);
}

// --- Taking signals -----------------------------------------------------------------------

extern "C" int next_signal(struct sigpending *pending, sigset_t *mask)
{
	const unsigned long x = pending->signal.sig[0] & ~mask->sig[0];

	if (!x)
		return 0;
	// Synchronous signals (faults) go first: the faulting instruction must not run again.
	if (x & SYNCHRONOUS_MASK)
		return __builtin_ctzl(x & SYNCHRONOUS_MASK) + 1;
	return __builtin_ctzl(x) + 1;
}

extern "C" void collect_signal(int sig, struct sigpending *list, kernel_siginfo_t *info, bool *resched_timer)
{
	struct sigqueue *q, *first = nullptr;

	// A second entry of the signal keeps it pending.
	list_for_each_entry(q, &list->list, list) {
		if (q->info.si_signo == sig) {
			if (first)
				goto still_pending;
			first = q;
		}
	}
	sigdelset(&list->signal, sig);

	if (first) {
still_pending:
		list_del_init(&first->list);
		copy_siginfo(info, &first->info);
		if ((first->flags & SQ_PREALLOC) && info->si_code == SI_TIMER && info->si_sys_private)
			*resched_timer = true;
		__sigqueue_free(first);
	} else {
		// The bit was set without details: a plain user signal from nobody.
		clear_siginfo(info);
		info->si_signo = sig;
		info->si_errno = 0;
		info->si_code = SI_USER;
		info->si_pid = 0;
		info->si_uid = 0;
	}
}

static int __dequeue_signal(struct sigpending *pending, sigset_t *mask, kernel_siginfo_t *info, bool *resched_timer)
{
	const int sig = next_signal(pending, mask);

	if (sig)
		collect_signal(sig, pending, info, resched_timer);
	return sig;
}

extern "C" int dequeue_signal(sigset_t *mask, kernel_siginfo_t *info, enum pid_type *type)
{
	struct task_struct *tsk = current;
	bool resched_timer = false;
	int signr;

	*type = PIDTYPE_PID;
	signr = __dequeue_signal(&tsk->pending, mask, info, &resched_timer);
	if (!signr) {
		*type = PIDTYPE_TGID;
		signr = __dequeue_signal(&tsk->signal->shared_pending, mask, info, &resched_timer);
		// Not built yet: interval timers; a dequeued SIGALRM would re-arm a periodic
		// ITIMER_REAL (it_real_incr) here, whether or not the signal is then ignored.
	}

	recalc_sigpending();
	if (!signr)
		return 0;

	// Tells the stop code that a stop signal was taken.
	if (unlikely(sig_kernel_stop(signr)))
		current->jobctl |= JC_STOP_DEQUEUED;

	if (resched_timer) {
		// Not built yet: POSIX timers; their re-arm (posixtimer_rearm, called with siglock
		// dropped) would go here. The kernel's cookie must never reach user space.
		info->si_sys_private = 0;
	}
	return signr;
}

// --- Action tables and blocked sets -------------------------------------------------------

extern "C" struct sighand_struct *__lock_task_sighand(struct task_struct *tsk, unsigned long *flags)
{
	struct sighand_struct *sighand;

	rcu_read_lock();
	for (;;) {
		sighand = rcu_dereference(tsk->sighand);
		if (unlikely(sighand == nullptr))
			break;
		// The table may be replaced (exec) or released (reaping) before the lock is held; the
		// memory stays a sighand_struct under RCU, so re-check once it is.
		spin_lock_irqsave(&sighand->siglock, *flags);
		if (likely(sighand == rcu_access_pointer(tsk->sighand)))
			break;
		spin_unlock_irqrestore(&sighand->siglock, *flags);
	}
	rcu_read_unlock();
	return sighand;
}

extern "C" bool unhandled_signal(struct task_struct *tsk, int sig)
{
	__sighandler_t handler = tsk->sighand->action[sig - 1].sa.sa_handler;

	if (is_global_init(tsk))
		return true;
	if (handler != SIG_IGN && handler != SIG_DFL)
		return false;
	// A pending SIGKILL makes the rest irrelevant.
	if (fatal_signal_pending(tsk))
		return false;
	// A tracer may handle it.
	return !tsk->ptrace;
}

// Hands the shared signals of which that tsk is about to block to other threads that can take
// them.
extern "C" void retarget_shared_pending(struct task_struct *tsk, sigset_t *which)
{
	sigset_t retarget;
	struct task_struct *t;

	sigandsets(&retarget, &tsk->signal->shared_pending.signal, which);
	if (sigisemptyset(&retarget))
		return;

	// The walk starts after tsk and wraps, so no thread is favoured by its place in the list.
	t = tsk;
	for (;;) {
		struct list_head *next = t->thread_node.next;

		if (next == &tsk->signal->thread_head)
			next = next->next;
		t = list_entry(next, struct task_struct, thread_node);
		if (t == tsk)
			break;
		if (t->flags & TF_EXITING)
			continue;
		if (!has_pending_signals(&retarget, &t->blocked))
			continue;
		// Remove the signals this thread can dequeue.
		sigandsets(&retarget, &retarget, &t->blocked);
		if (!task_sigpending(t))
			signal_wake_up(t, false);
		if (sigisemptyset(&retarget))
			break;
	}
}

extern "C" void __set_task_blocked(struct task_struct *tsk, const sigset_t *newset)
{
	if (task_sigpending(tsk) && !list_is_singular(&tsk->signal->thread_head)) {
		sigset_t newblocked;

		// Only the signals newly blocked need another taker.
		sigandnsets(&newblocked, newset, &current->blocked);
		retarget_shared_pending(tsk, &newblocked);
	}
	tsk->blocked = *newset;
	recalc_sigpending();
}

extern "C" void __set_current_blocked(const sigset_t *newset)
{
	struct task_struct *tsk = current;

	// Nothing changes: no lock needed.
	if (sigequalsets(&tsk->blocked, newset))
		return;
	spin_lock_irq(&tsk->sighand->siglock);
	__set_task_blocked(tsk, newset);
	spin_unlock_irq(&tsk->sighand->siglock);
}

// SIGKILL and SIGSTOP can never be blocked.
extern "C" void set_current_blocked(sigset_t *newset)
{
	sigdelsetmask(newset, sigmask(SIGKILL) | sigmask(SIGSTOP));
	__set_current_blocked(newset);
}

// --- Job-control bits ---------------------------------------------------------------------

#define JC_ALL_BITS                                                                                   \
	(JC_STOP_SIGMASK | JC_STOP_DEQUEUED | JC_STOP_PENDING | JC_STOP_CONSUME | JC_TRAP_STOP |      \
	 JC_TRAP_NOTIFY | JC_TRAPPING | JC_LISTENING | JC_TRAP_FREEZE | JC_PTRACE_FROZEN | JC_STOPPED | \
	 JC_TRACED)

extern "C" bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	BUG_ON(mask & ~JC_ALL_BITS);

	if (unlikely(fatal_signal_pending(task) || (task->flags & TF_EXITING)))
		return false;
	if (mask & JC_STOP_SIGMASK)
		task->jobctl &= ~JC_STOP_SIGMASK;
	task->jobctl |= mask;
	return true;
}

extern "C" void task_clear_jobctl_trapping(struct task_struct *task)
{
	if (unlikely(task->jobctl & JC_TRAPPING)) {
		task->jobctl &= ~JC_TRAPPING;
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		wake_up_bit(&task->jobctl, JC_TRAPPING_BIT);
	}
}

extern "C" void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	BUG_ON(mask & ~JC_ALL_BITS);

	if (mask & JC_STOP_PENDING)
		mask |= JC_STOP_CONSUME | JC_STOP_DEQUEUED;
	task->jobctl &= ~mask;
	if (!(task->jobctl & JC_PENDING_MASK))
		task_clear_jobctl_trapping(task);
}

// --- Record layouts -----------------------------------------------------------------------

// Highest signal-specific si_code and the layout of each signal that has its own codes.
struct sig_sicode_entry {
	unsigned char limit; /* 0: no codes of its own */
	unsigned char layout;
};

static constexpr struct sig_sicode_entry sicode_entry(int sig)
{
	switch (sig) {
	case SIGILL:
		return {NSIGILL, SIL_FAULT};
	case SIGTRAP:
		return {NSIGTRAP, SIL_FAULT};
	case SIGBUS:
		return {NSIGBUS, SIL_FAULT};
	case SIGFPE:
		return {NSIGFPE, SIL_FAULT};
	case SIGSEGV:
		return {NSIGSEGV, SIL_FAULT};
	case SIGCHLD:
		return {NSIGCHLD, SIL_CHLD};
	case SIGPOLL:
		return {NSIGPOLL, SIL_POLL};
	case SIGSYS:
		return {NSIGSYS, SIL_SYS};
	default:
		return {0, SIL_KILL};
	}
}

struct sig_sicode_table {
	struct sig_sicode_entry e[SIGRTMIN];
	constexpr sig_sicode_table() : e()
	{
		for (int i = 0; i < SIGRTMIN; i++)
			e[i] = sicode_entry(i);
	}
	constexpr const struct sig_sicode_entry &operator[](unsigned int sig) const { return e[sig]; }
};
static constexpr sig_sicode_table sig_sicodes;

extern "C" bool known_siginfo_layout(unsigned int sig, int si_code)
{
	if (si_code == SI_KERNEL)
		return true;
	if (si_code > SI_USER && si_code < SI_KERNEL) {
		if (sig_specific_sicodes(sig)) {
			if (si_code <= sig_sicodes[sig].limit)
				return true;
		} else if (si_code <= NSIGPOLL) {
			return true;
		}
	} else if (si_code >= SI_DETHREAD && si_code <= SI_USER) {
		return true;
	} else if (si_code == SI_ASYNCNL) {
		return true;
	}
	return false;
}

extern "C" enum siginfo_layout siginfo_layout(unsigned int sig, int si_code)
{
	enum siginfo_layout layout = SIL_KILL;

	if (si_code > SI_USER && si_code < SI_KERNEL) {
		if (sig < (unsigned int)SIGRTMIN && sig_sicodes[sig].limit && si_code <= sig_sicodes[sig].limit) {
			layout = (enum siginfo_layout)sig_sicodes[sig].layout;
			if (sig == SIGBUS && (si_code == BUS_MCEERR_AR || si_code == BUS_MCEERR_AO))
				layout = SIL_FAULT_MCEERR;
			else if (sig == SIGSEGV && si_code == SEGV_BNDERR)
				layout = SIL_FAULT_BNDERR;
			else if (sig == SIGSEGV && si_code == SEGV_PKUERR)
				layout = SIL_FAULT_PKUERR;
			else if (sig == SIGTRAP && si_code == TRAP_PERF)
				layout = SIL_FAULT_PERF_EVENT;
		} else if (si_code <= NSIGPOLL) {
			layout = SIL_POLL;
		}
	} else {
		if (si_code == SI_TIMER)
			layout = SIL_TIMER;
		else if (si_code == SI_SIGIO)
			layout = SIL_POLL;
		else if (si_code < 0)
			layout = SIL_RT;
	}
	return layout;
}

// Not built yet: user-memory copies; copy_siginfo_to_user (48 bytes, then 80 zero bytes) and
// copy_siginfo_from_user (48 bytes, then for an unknown layout the next 80 must be zero, else
// -E2BIG) build on known_siginfo_layout.

// --- Boot ---------------------------------------------------------------------------------

extern "C" void __init signals_init(void)
{
	sigqueue_cachep = kmem_cache_create("sigqueue", sizeof(struct sigqueue), __alignof__(struct sigqueue),
	                                    SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}
