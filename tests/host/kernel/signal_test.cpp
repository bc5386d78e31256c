// Signal queues: entries charged against the per-user pending limit at every namespace level,
// taking signals off a queue in the right order and with the right record, flushing, handing
// shared signals to threads that can take them, action-table resets, job-control bits and the
// classification of records by layout.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/cred.h>
#include <zorvo/sched/signal.h>
#include <zorvo/signal.h>
#include <zorvo/slab.h>
#include <zorvo/user_namespace.h>
#include <zorvo/wait_bit.h>
#include "kmem_cache.h"

// Wake-ups the signal code asks the scheduler for.
static std::vector<struct task_struct *> woken;
extern "C" int wake_up_state(struct task_struct *p, unsigned int)
{
	woken.push_back(p);
	return 1;
}

namespace {

struct Env : ::testing::Environment {
	void SetUp() override
	{
		// As at boot: the scheduler's start-up sets up the bit-wait table before signals.
		wait_bit_init();
		signals_init();
	}
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

// A thread group of n threads with one user's credentials and one action table.
struct Group {
	struct signal_struct sig = {};
	struct sighand_struct hand = {};
	struct ucounts uc = {};
	struct cred cred = {};
	std::vector<std::unique_ptr<struct task_struct>> t;

	explicit Group(int n, unsigned long sigpending_limit = 100, struct user_namespace *ns = &init_user_ns)
	{
		uc.ns = ns;
		uc.count = 1;
		cred.ucounts = &uc;
		cred.user_ns = ns;
		spin_lock_init(&hand.siglock);
		init_sigpending(&sig.shared_pending);
		INIT_LIST_HEAD(&sig.thread_head);
		sig.rlim[RLIMIT_SIGPENDING].rlim_cur = sigpending_limit;
		for (int i = 0; i < n; i++) {
			t.push_back(std::make_unique<struct task_struct>());
			struct task_struct *p = t.back().get();
			p->real_cred = p->cred = &cred;
			p->signal = &sig;
			p->sighand = &hand;
			p->tgid = 1000;
			init_sigpending(&p->pending);
			list_add_tail(&p->thread_node, &sig.thread_head);
		}
	}
	~Group()
	{
		for (auto &p : t)
			flush_sigqueue(&p->pending);
		flush_sigqueue(&sig.shared_pending);
	}
	// Queues an entry of sig with si_code code on queue q.
	struct sigqueue *queue(struct sigpending *q, int signo, int code = SI_QUEUE, int flags = 0)
	{
		struct sigqueue *e = __sigqueue_alloc(signo, t[0].get(), GFP_KERNEL, 1, flags);
		if (!e)
			return nullptr;
		clear_siginfo(&e->info);
		e->info.si_signo = signo;
		e->info.si_code = code;
		list_add_tail(&e->list, &q->list);
		sigaddset(&q->signal, signo);
		return e;
	}
};

TEST(SigqueueAlloc, PendingLimitIsPerUserAndOverridable)
{
	Group g(1, 2);
	struct task_struct *t = g.t[0].get();
	struct sigqueue *a = __sigqueue_alloc(SIGRTMIN, t, GFP_KERNEL, 0, 0);
	struct sigqueue *b = __sigqueue_alloc(SIGRTMIN, t, GFP_KERNEL, 0, 0);
	ASSERT_TRUE(a && b);
	EXPECT_EQ(a->ucounts, &g.uc);
	EXPECT_TRUE(list_empty(&a->list));
	// The third is over the soft limit of 2: dropped, and nothing stays charged.
	EXPECT_EQ(__sigqueue_alloc(SIGRTMIN, t, GFP_KERNEL, 0, 0), nullptr);
	EXPECT_EQ(g.uc.rlimit[UCOUNT_RLIMIT_SIGPENDING], 2);
	// Kernel-generated signals may go over.
	struct sigqueue *c = __sigqueue_alloc(SIGRTMIN, t, GFP_KERNEL, 1, 0);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(g.uc.rlimit[UCOUNT_RLIMIT_SIGPENDING], 3);
	// The first charge pinned the counter record; the last release unpins it.
	EXPECT_EQ(g.uc.count, 2);
	__sigqueue_free(a);
	__sigqueue_free(b);
	__sigqueue_free(c);
	EXPECT_EQ(g.uc.rlimit[UCOUNT_RLIMIT_SIGPENDING], 0);
	EXPECT_EQ(g.uc.count, 1);

	// A soft limit of 0 refuses every non-overriding allocation.
	g.sig.rlim[RLIMIT_SIGPENDING].rlim_cur = 0;
	EXPECT_EQ(__sigqueue_alloc(SIGUSR1, t, GFP_KERNEL, 0, 0), nullptr);
	EXPECT_EQ(g.uc.rlimit[UCOUNT_RLIMIT_SIGPENDING], 0);
}

TEST(SigqueueAlloc, ChargesClimbNamespacesAndStopAtTheirMaximum)
{
	// A child namespace created by a user whose record in the initial namespace is `creator`.
	struct ucounts creator = {};
	creator.ns = &init_user_ns;
	creator.count = 1;
	struct user_namespace child = {};
	child.parent = &init_user_ns;
	child.level = 1;
	child.ucounts = &creator;
	child.rlimit_max[UCOUNT_RLIMIT_SIGPENDING] = 1; // the bound applied at the creator's level

	Group g(1, 100, &child);
	struct task_struct *t = g.t[0].get();
	struct sigqueue *a = __sigqueue_alloc(SIGRTMIN, t, GFP_KERNEL, 0, 0);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(creator.rlimit[UCOUNT_RLIMIT_SIGPENDING], 1);
	// The creator's level is full: refused, and the user's own level is undone too.
	EXPECT_EQ(__sigqueue_alloc(SIGRTMIN, t, GFP_KERNEL, 0, 0), nullptr);
	EXPECT_EQ(g.uc.rlimit[UCOUNT_RLIMIT_SIGPENDING], 1);
	EXPECT_EQ(creator.rlimit[UCOUNT_RLIMIT_SIGPENDING], 1);
	// Overriding ignores the namespaces' maxima.
	struct sigqueue *b = __sigqueue_alloc(SIGRTMIN, t, GFP_KERNEL, 1, 0);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(creator.rlimit[UCOUNT_RLIMIT_SIGPENDING], 2);
	EXPECT_TRUE(is_rlimit_overlimit(&g.uc, UCOUNT_RLIMIT_SIGPENDING, 100));
	__sigqueue_free(a);
	__sigqueue_free(b);
	EXPECT_EQ(creator.rlimit[UCOUNT_RLIMIT_SIGPENDING], 0);
	EXPECT_EQ(creator.count, 1);
	EXPECT_FALSE(is_rlimit_overlimit(&g.uc, UCOUNT_RLIMIT_SIGPENDING, 100));
}

TEST(SigqueueAlloc, TimerEntriesSurviveFreeing)
{
	Group g(1);
	struct sigqueue *q = __sigqueue_alloc(SIGALRM, g.t[0].get(), GFP_KERNEL, 0, SQ_PREALLOC);
	ASSERT_NE(q, nullptr);
	__sigqueue_free(q); // owned by its timer: nothing happens
	EXPECT_EQ(g.uc.rlimit[UCOUNT_RLIMIT_SIGPENDING], 1);
	q->flags = 0;
	__sigqueue_free(q);
	EXPECT_EQ(g.uc.rlimit[UCOUNT_RLIMIT_SIGPENDING], 0);
}

TEST(NextSignal, SynchronousFirstThenLowest)
{
	struct {
		std::vector<int> pending;
		std::vector<int> blocked;
		int want;
	} cases[] = {
		{ { SIGHUP, SIGSEGV }, {}, SIGSEGV },
		{ { SIGHUP, SIGINT }, {}, SIGHUP },
		{ { SIGINT, SIGSYS, SIGBUS }, {}, SIGBUS },
		{ { SIGHUP, SIGSEGV }, { SIGSEGV }, SIGHUP },
		{ { SIGRTMIN + 3, SIGRTMIN }, {}, SIGRTMIN },
		{ { 64 }, {}, 64 },
		{ { SIGHUP }, { SIGHUP }, 0 },
		{ {}, {}, 0 },
	};
	for (auto &c : cases) {
		struct sigpending p;
		sigset_t mask;
		init_sigpending(&p);
		sigemptyset(&mask);
		for (int s : c.pending)
			sigaddset(&p.signal, s);
		for (int s : c.blocked)
			sigaddset(&mask, s);
		EXPECT_EQ(next_signal(&p, &mask), c.want) << c.want;
	}
}

TEST(CollectSignal, EntriesAndBareBits)
{
	Group g(1);
	struct sigpending *q = &g.t[0]->pending;
	kernel_siginfo_t info;
	bool resched = false;

	// A bit without an entry: a plain user signal from nobody.
	sigaddset(&q->signal, SIGUSR1);
	memset(&info, 0x5a, sizeof(info));
	collect_signal(SIGUSR1, q, &info, &resched);
	EXPECT_EQ(info.si_signo, SIGUSR1);
	EXPECT_EQ(info.si_code, SI_USER);
	EXPECT_EQ(info.si_errno, 0);
	EXPECT_EQ(info.si_pid, 0);
	EXPECT_EQ(info.si_uid, 0u);
	EXPECT_FALSE(resched);
	EXPECT_FALSE(sigismember(&q->signal, SIGUSR1));

	// Two entries of one real-time signal: the first leaves it pending, the second clears it.
	struct sigqueue *e1 = g.queue(q, SIGRTMIN);
	struct sigqueue *other = g.queue(q, SIGRTMIN + 1);
	struct sigqueue *e2 = g.queue(q, SIGRTMIN);
	e1->info.si_int = 1;
	e2->info.si_int = 2;
	collect_signal(SIGRTMIN, q, &info, &resched);
	EXPECT_EQ(info.si_int, 1);
	EXPECT_TRUE(sigismember(&q->signal, SIGRTMIN));
	collect_signal(SIGRTMIN, q, &info, &resched);
	EXPECT_EQ(info.si_int, 2);
	EXPECT_FALSE(sigismember(&q->signal, SIGRTMIN));
	EXPECT_TRUE(sigismember(&q->signal, SIGRTMIN + 1));
	EXPECT_EQ(q->list.next, &other->list);
	EXPECT_EQ(g.uc.rlimit[UCOUNT_RLIMIT_SIGPENDING], 1);

	// A timer's entry with a cookie asks for a re-arm, and stays the timer's.
	struct sigqueue *tq = g.queue(q, SIGALRM, SI_TIMER, SQ_PREALLOC);
	tq->info.si_sys_private = 7;
	collect_signal(SIGALRM, q, &info, &resched);
	EXPECT_TRUE(resched);
	EXPECT_TRUE(list_empty(&tq->list));
	tq->flags = 0;
	__sigqueue_free(tq);
}

TEST(Flush, MaskedAndWholeQueues)
{
	Group g(1);
	struct sigpending *q = &g.t[0]->pending;
	g.queue(q, SIGRTMIN);
	g.queue(q, SIGUSR1);
	g.queue(q, SIGRTMIN);
	sigaddset(&q->signal, SIGHUP); // no entry
	sigset_t mask;
	siginitset(&mask, sigmask(SIGRTMIN) | sigmask(SIGHUP));
	flush_sigqueue_mask(&mask, q);
	EXPECT_EQ(q->signal.sig[0], sigmask(SIGUSR1));
	EXPECT_EQ(g.uc.rlimit[UCOUNT_RLIMIT_SIGPENDING], 1);
	ASSERT_FALSE(list_empty(&q->list));
	EXPECT_EQ(list_first_entry(&q->list, struct sigqueue, list)->info.si_signo, SIGUSR1);

	g.queue(&g.sig.shared_pending, SIGRTMIN + 2);
	set_tsk_thread_flag(g.t[0].get(), TF_SIGNAL_PENDING);
	flush_signals(g.t[0].get());
	EXPECT_TRUE(sigisemptyset(&q->signal));
	EXPECT_TRUE(list_empty(&q->list));
	EXPECT_TRUE(sigisemptyset(&g.sig.shared_pending.signal));
	EXPECT_FALSE(task_sigpending(g.t[0].get()));
	EXPECT_EQ(g.uc.rlimit[UCOUNT_RLIMIT_SIGPENDING], 0);
}

TEST(Handlers, ResetKeepsIgnoredUnlessForced)
{
	Group g(1);
	struct task_struct *t = g.t[0].get();
	for (int i = 0; i < _NSIG; i++) {
		struct sigaction *sa = &t->sighand->action[i].sa;
		sa->sa_handler = (i % 3 == 0) ? SIG_IGN : (__sighandler_t)0x401000;
		sa->sa_flags = SA_RESTART | SA_SIGINFO;
		sa->sa_restorer = (__sigrestore_t)0x402000;
		siginitset(&sa->sa_mask, 0xff);
	}
	flush_signal_handlers(t, 0);
	for (int i = 0; i < _NSIG; i++) {
		struct sigaction *sa = &t->sighand->action[i].sa;
		EXPECT_EQ(sa->sa_handler, (i % 3 == 0) ? SIG_IGN : SIG_DFL) << i;
		EXPECT_EQ(sa->sa_flags, 0u);
		EXPECT_EQ(sa->sa_restorer, nullptr);
		EXPECT_TRUE(sigisemptyset(&sa->sa_mask));
	}
	flush_signal_handlers(t, 1);
	for (int i = 0; i < _NSIG; i++)
		EXPECT_EQ(t->sighand->action[i].sa.sa_handler, SIG_DFL);

	g.queue(&t->pending, SIGUSR2);
	ignore_signals(t);
	EXPECT_EQ(t->sighand->action[SIGTERM - 1].sa.sa_handler, SIG_IGN);
	EXPECT_TRUE(sigisemptyset(&t->pending.signal));
}

TEST(Retarget, SharedSignalsGoToThreadsThatCanTakeThem)
{
	Group g(4);
	struct task_struct *leaving = g.t[1].get();
	// Thread 2 blocks everything, thread 3 is exiting, threads 0 blocks SIGUSR2 only.
	sigfillset(&g.t[2]->blocked);
	g.t[3]->flags |= TF_EXITING;
	siginitset(&g.t[0]->blocked, sigmask(SIGUSR2));
	sigaddset(&g.sig.shared_pending.signal, SIGUSR1);
	sigaddset(&g.sig.shared_pending.signal, SIGUSR2);
	sigaddset(&g.sig.shared_pending.signal, SIGHUP);

	sigset_t which;
	siginitset(&which, sigmask(SIGUSR1) | sigmask(SIGUSR2));
	woken.clear();
	retarget_shared_pending(leaving, &which);
	// SIGUSR1 can go to thread 0; SIGUSR2 has no taker. Thread 0 is woken once.
	EXPECT_EQ(woken, std::vector<struct task_struct *>{ g.t[0].get() });
	EXPECT_TRUE(task_sigpending(g.t[0].get()));
	EXPECT_FALSE(task_sigpending(g.t[2].get()));
	EXPECT_FALSE(task_sigpending(g.t[3].get()));
	// Nothing to hand on: nobody is woken.
	woken.clear();
	siginitset(&which, sigmask(SIGINT));
	retarget_shared_pending(leaving, &which);
	EXPECT_TRUE(woken.empty());
}

TEST(JobControl, PendingBitsAndTheirCompanions)
{
	Group g(1);
	struct task_struct *t = g.t[0].get();
	t->jobctl = SIGTSTP | JC_STOP_DEQUEUED;
	EXPECT_TRUE(task_set_jobctl_pending(t, SIGSTOP | JC_STOP_PENDING | JC_STOP_CONSUME));
	EXPECT_EQ(t->jobctl & JC_STOP_SIGMASK, (unsigned long)SIGSTOP);
	t->jobctl |= JC_TRAPPING;
	// Clearing the stop request clears what goes with it; no pending bit left ends trapping.
	task_clear_jobctl_pending(t, JC_STOP_PENDING);
	EXPECT_EQ(t->jobctl, (unsigned long)SIGSTOP);
	// An exiting task takes no new requests.
	t->flags |= TF_EXITING;
	EXPECT_FALSE(task_set_jobctl_pending(t, JC_TRAP_STOP));
	EXPECT_EQ(t->jobctl, (unsigned long)SIGSTOP);
}

TEST(Unhandled, InitHandlersKillAndTracing)
{
	Group g(1);
	struct task_struct *t = g.t[0].get();
	EXPECT_TRUE(unhandled_signal(t, SIGSEGV));
	t->ptrace = PTF_TRACED;
	EXPECT_FALSE(unhandled_signal(t, SIGSEGV));
	t->sighand->action[SIGSEGV - 1].sa.sa_handler = (__sighandler_t)0x401000;
	t->ptrace = 0;
	EXPECT_FALSE(unhandled_signal(t, SIGSEGV));
	t->tgid = 1;
	EXPECT_TRUE(unhandled_signal(t, SIGSEGV));
}

TEST(Layout, ByCodeAndSignal)
{
	struct {
		int sig, code;
		enum siginfo_layout want;
	} cases[] = {
		{ SIGSEGV, SEGV_MAPERR, SIL_FAULT },     { SIGSEGV, SEGV_BNDERR, SIL_FAULT_BNDERR },
		{ SIGSEGV, SEGV_PKUERR, SIL_FAULT_PKUERR }, { SIGSEGV, 11, SIL_KILL },
		{ SIGBUS, BUS_MCEERR_AR, SIL_FAULT_MCEERR }, { SIGBUS, BUS_MCEERR_AO, SIL_FAULT_MCEERR },
		{ SIGTRAP, TRAP_PERF, SIL_FAULT_PERF_EVENT }, { SIGTRAP, TRAP_BRKPT, SIL_FAULT },
		{ SIGCHLD, CLD_EXITED, SIL_CHLD },        { SIGCHLD, 7, SIL_KILL },
		{ SIGPOLL, POLL_IN, SIL_POLL },          { SIGSYS, SYS_SECCOMP, SIL_SYS },
		{ SIGUSR1, 5, SIL_POLL },                { SIGUSR1, 7, SIL_KILL },
		{ SIGFPE, 15, SIL_FAULT },               { SIGILL, 11, SIL_FAULT },
		{ SIGRTMIN, 3, SIL_POLL },               { SIGUSR1, SI_USER, SIL_KILL },
		{ SIGUSR1, SI_KERNEL, SIL_KILL },        { SIGUSR1, 200, SIL_KILL },
		{ SIGALRM, SI_TIMER, SIL_TIMER },        { SIGIO, SI_SIGIO, SIL_POLL },
		{ SIGRTMIN, SI_QUEUE, SIL_RT },          { SIGUSR1, SI_TKILL, SIL_RT },
	};
	for (auto &c : cases)
		EXPECT_EQ(siginfo_layout(c.sig, c.code), c.want) << c.sig << " " << c.code;
}

TEST(Layout, RecordsFromUserSpace)
{
	struct {
		int sig, code;
		bool known;
	} cases[] = {
		{ SIGUSR1, 100, false },  // only a code of the own-codes signals may go past 6
		{ SIGUSR1, SI_KERNEL, true }, { SIGUSR1, 6, true }, { SIGUSR1, 7, false },
		{ SIGSEGV, 10, true },    { SIGSEGV, 11, false },   { SIGCHLD, 6, true },
		{ SIGUSR1, SI_DETHREAD, true }, { SIGUSR1, -8, false }, { SIGUSR1, SI_ASYNCNL, true },
		{ SIGUSR1, SI_USER, true }, { SIGUSR1, 129, false },
	};
	for (auto &c : cases)
		EXPECT_EQ(known_siginfo_layout(c.sig, c.code), c.known) << c.sig << " " << c.code;
}

TEST(Sets, OperationsAndFixedMasks)
{
	sigset_t a, b, r;
	siginitset(&a, sigmask(SIGHUP) | sigmask(64));
	siginitset(&b, sigmask(SIGHUP) | sigmask(SIGKILL));
	sigorsets(&r, &a, &b);
	EXPECT_EQ(r.sig[0], sigmask(SIGHUP) | sigmask(SIGKILL) | (1UL << 63));
	sigandnsets(&r, &a, &b);
	EXPECT_EQ(r.sig[0], 1UL << 63);
	EXPECT_TRUE(sigismember(&a, 64));
	EXPECT_FALSE(sigismember(&a, 63));
	EXPECT_TRUE(valid_signal(0) && valid_signal(64));
	EXPECT_FALSE(valid_signal(65) || valid_signal((unsigned long)-1));
	EXPECT_TRUE(sig_kernel_only(SIGKILL) && sig_kernel_stop(SIGTTOU) && sig_kernel_ignore(SIGWINCH));
	EXPECT_FALSE(sig_kernel_coredump(SIGRTMIN) || sig_kernel_ignore(0) || sig_kernel_stop(SIGRTMIN + 19));
}

} // namespace
