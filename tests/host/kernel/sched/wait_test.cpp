// Wait queues: the queue order rule, the wake-up walk with its exclusive budget, wake functions
// that decline or stop the walk, and the sleeping-side helpers, over the host scheduler stand-ins.
#include <zorvo/bug.h>
#include <zorvo/wait.h>
#include <zorvo/wait_bit.h>
#include <string>
#include <vector>
#include "host_sched.h"

namespace {

struct recorded_entry {
	struct wait_queue_entry wq;
	std::string name;
	int answer; /* what the wake function returns */
};

std::vector<std::string> calls;

int recording_wake(struct wait_queue_entry *wq_entry, unsigned int, int, void *)
{
	auto *e = reinterpret_cast<recorded_entry *>(wq_entry);
	calls.push_back(e->name);
	return e->answer;
}

struct WaitQueue : testing::Test {
	struct wait_queue_head wq;
	std::vector<std::unique_ptr<recorded_entry>> entries;

	void SetUp() override
	{
		host_sched_reset();
		calls.clear();
		init_waitqueue_head(&wq);
	}

	recorded_entry *entry(const char *name, int answer = 1)
	{
		entries.push_back(std::make_unique<recorded_entry>());
		recorded_entry *e = entries.back().get();
		init_waitqueue_func_entry(&e->wq, recording_wake);
		e->name = name;
		e->answer = answer;
		return e;
	}

	std::vector<std::string> order()
	{
		std::vector<std::string> v;
		struct wait_queue_entry *e;
		list_for_each_entry(e, &wq.head, entry)
			v.push_back(reinterpret_cast<recorded_entry *>(e)->name);
		return v;
	}
};

TEST_F(WaitQueue, OrderIsPriorityThenNewestNormalThenOldestExclusive)
{
	add_wait_queue_exclusive(&wq, &entry("e1")->wq);
	add_wait_queue(&wq, &entry("n1")->wq);
	add_wait_queue_priority(&wq, &entry("p1")->wq);
	add_wait_queue(&wq, &entry("n2")->wq);
	add_wait_queue_exclusive(&wq, &entry("e2")->wq);
	add_wait_queue_priority(&wq, &entry("p2")->wq);
	EXPECT_EQ(order(), (std::vector<std::string>{"p1", "p2", "n2", "n1", "e1", "e2"}));
	EXPECT_EQ(entries[2]->wq.flags, unsigned(WQE_EXCLUSIVE | WQE_PRIORITY));
	EXPECT_EQ(entries[1]->wq.flags & WQE_EXCLUSIVE, 0u);
}

TEST_F(WaitQueue, AddClearsOrSetsTheExclusiveFlag)
{
	recorded_entry *e = entry("x");
	e->wq.flags = WQE_EXCLUSIVE;
	add_wait_queue(&wq, &e->wq);
	EXPECT_EQ(e->wq.flags & WQE_EXCLUSIVE, 0u);
	remove_wait_queue(&wq, &e->wq);
	EXPECT_EQ(e->wq.entry.next, LIST_POISON1);
	EXPECT_TRUE(list_empty(&wq.head));
}

// Each case: entries queued (n = add_wait_queue, e = exclusive, p = priority) with their answers,
// the budget, which functions are called, and what __wake_up returns.
struct budget_case {
	const char *what;
	std::vector<std::pair<std::string, int>> queue; /* added in this order */
	int budget;
	std::vector<std::string> called;
	int result;
};

TEST_F(WaitQueue, WakeUpWalkAndBudget)
{
	const budget_case cases[] = {
		{"empty queue", {}, 1, {}, 0},
		{"budget 1 wakes every normal entry and the first exclusive one",
		 {{"n1", 1}, {"n2", 1}, {"e1", 1}, {"e2", 1}}, 1, {"n2", "n1", "e1"}, 1},
		{"a declining exclusive entry keeps the budget",
		 {{"e1", 0}, {"e2", 1}, {"e3", 1}}, 1, {"e1", "e2"}, 1},
		{"a negative answer stops the walk", {{"e1", -1}, {"e2", 1}}, 0, {"e1"}, 0},
		{"budget 0 wakes all and counts the exclusive ones", {{"n1", 1}, {"e1", 1}, {"e2", 1}, {"e3", 0}},
		 0, {"n1", "e1", "e2", "e3"}, 2},
		{"budget 2 over three exclusive entries", {{"e1", 1}, {"e2", 1}, {"e3", 1}}, 2, {"e1", "e2"}, 2},
		{"priority entry that accepts uses the whole budget", {{"p1", 1}, {"p2", 1}, {"n1", 1}}, 1, {"p1"}, 1},
	};
	for (const auto &c : cases) {
		SetUp();
		for (const auto &[name, answer] : c.queue) {
			recorded_entry *e = entry(name.c_str(), answer);
			if (name[0] == 'n')
				add_wait_queue(&wq, &e->wq);
			else if (name[0] == 'e')
				add_wait_queue_exclusive(&wq, &e->wq);
			else
				add_wait_queue_priority(&wq, &e->wq);
		}
		EXPECT_EQ(__wake_up(&wq, TS_NORMAL, c.budget, nullptr), c.result) << c.what;
		EXPECT_EQ(calls, c.called) << c.what;
	}
}

TEST_F(WaitQueue, WakeFunctionMayUnlinkItsOwnEntry)
{
	struct task_struct *a = host_task_new(), *b = host_task_new();
	struct wait_queue_entry wa, wb;
	init_waitqueue_entry(&wa, a);
	init_waitqueue_entry(&wb, b);
	wa.func = wb.func = autoremove_wake_function;
	add_wait_queue(&wq, &wa);
	add_wait_queue(&wq, &wb);
	a->__state = TS_UNINTERRUPTIBLE;
	b->__state = TS_RUNNING; /* not asleep: declines and stays queued */

	EXPECT_EQ(__wake_up(&wq, TS_NORMAL, 0, nullptr), 0);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{a}));
	EXPECT_TRUE(list_empty(&wa.entry));
	EXPECT_FALSE(list_empty(&wb.entry));
	EXPECT_EQ(wq.head.next, &wb.entry);
	remove_wait_queue(&wq, &wb);
}

TEST_F(WaitQueue, WakeModeSelectsSleepers)
{
	struct task_struct *a = host_task_new(), *b = host_task_new();
	struct wait_queue_entry wa, wb;
	init_waitqueue_entry(&wa, a);
	init_waitqueue_entry(&wb, b);
	add_wait_queue(&wq, &wa);
	add_wait_queue(&wq, &wb);
	a->__state = TS_UNINTERRUPTIBLE;
	b->__state = TS_INTERRUPTIBLE;
	wake_up_interruptible(&wq);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{b}));
	EXPECT_EQ(a->__state, (unsigned int)TS_UNINTERRUPTIBLE);
}

TEST_F(WaitQueue, SyncAndCurrentCpuFlagsReachTheWakeUp)
{
	struct task_struct *a = host_task_new();
	struct wait_queue_entry wa;
	init_waitqueue_entry(&wa, a);
	add_wait_queue(&wq, &wa);
	a->__state = TS_INTERRUPTIBLE;
	__wake_up_sync(&wq, TS_NORMAL);
	a->__state = TS_INTERRUPTIBLE;
	__wake_up_on_current_cpu(&wq, TS_NORMAL, nullptr);
	EXPECT_EQ(host_wake_flags, (std::vector<int>{WAKE_SYNC, WAKE_CURRENT_CPU}));
	// A null head is allowed for the sync forms.
	__wake_up_sync(nullptr, TS_NORMAL);
	__wake_up_sync_key(nullptr, TS_NORMAL, nullptr);
	remove_wait_queue(&wq, &wa);
}

TEST_F(WaitQueue, PrepareToWaitExclusiveReportsFirstWaiter)
{
	struct task_struct *a = host_task_new(), *b = host_task_new();
	struct wait_queue_entry wa, wb;
	host_set_current(a);
	init_wait_entry(&wa, 0);
	EXPECT_TRUE(prepare_to_wait_exclusive(&wq, &wa, TS_UNINTERRUPTIBLE));
	EXPECT_EQ(a->__state, (unsigned int)TS_UNINTERRUPTIBLE);
	// Already queued: keeps its place, not "first" again.
	EXPECT_FALSE(prepare_to_wait_exclusive(&wq, &wa, TS_UNINTERRUPTIBLE));
	host_set_current(b);
	init_wait_entry(&wb, 0);
	EXPECT_FALSE(prepare_to_wait_exclusive(&wq, &wb, TS_INTERRUPTIBLE));
	EXPECT_EQ(list_count_nodes(&wq.head), 2u);

	// One exclusive wake-up: a is woken and unlinked by autoremove, b stays.
	wake_up(&wq);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{a}));
	host_set_current(a);
	finish_wait(&wq, &wa);
	EXPECT_EQ(a->__state, (unsigned int)TS_RUNNING);
	host_set_current(b);
	finish_wait(&wq, &wb);
	EXPECT_TRUE(list_empty(&wq.head));
}

TEST_F(WaitQueue, PrepareToWaitPutsNormalEntryBeforeExclusiveOnes)
{
	struct task_struct *a = host_task_new();
	host_set_current(a);
	add_wait_queue_exclusive(&wq, &entry("e1")->wq);
	add_wait_queue_priority(&wq, &entry("p1")->wq);
	struct wait_queue_entry w;
	init_wait_entry(&w, WQE_EXCLUSIVE);
	prepare_to_wait(&wq, &w, TS_UNINTERRUPTIBLE);
	EXPECT_EQ(w.flags & WQE_EXCLUSIVE, 0u);
	EXPECT_EQ(wq.head.next->next, &w.entry);
	finish_wait(&wq, &w);
	EXPECT_EQ(order(), (std::vector<std::string>{"p1", "e1"}));
}

TEST_F(WaitQueue, PrepareToWaitEventReportsSignalsByState)
{
	struct {
		const char *what;
		int state;
		bool signal, sigkill;
		long result;
	} cases[] = {
		{"uninterruptible ignores a SIGKILL", TS_UNINTERRUPTIBLE, true, true, 0},
		{"interruptible stops on any signal", TS_INTERRUPTIBLE, true, false, -ERESTARTSYS},
		{"killable ignores an ordinary signal", TS_KILLABLE, true, false, 0},
		{"killable stops on SIGKILL", TS_KILLABLE, true, true, -ERESTARTSYS},
		{"nothing pending", TS_INTERRUPTIBLE, false, false, 0},
	};
	for (const auto &c : cases) {
		SetUp();
		struct task_struct *t = host_task_new();
		host_set_current(t);
		host_signal_pending(t, c.signal, c.sigkill);
		struct wait_queue_entry w;
		init_wait_entry(&w, 0);
		EXPECT_EQ(prepare_to_wait_event(&wq, &w, c.state), c.result) << c.what;
		if (c.result) {
			EXPECT_TRUE(list_empty(&w.entry)) << c.what;
			EXPECT_EQ(t->__state, (unsigned int)TS_RUNNING) << c.what;
		} else {
			EXPECT_EQ(wq.head.next, &w.entry) << c.what;
			EXPECT_EQ(t->__state, (unsigned int)c.state) << c.what;
			finish_wait(&wq, &w);
		}
		EXPECT_TRUE(list_empty(&wq.head)) << c.what;
	}
}

TEST_F(WaitQueue, WaitWokenSkipsTheSleepWhenAlreadyWoken)
{
	struct task_struct *a = host_task_new();
	host_set_current(a);
	struct wait_queue_entry w;
	init_waitqueue_entry(&w, a);
	w.func = woken_wake_function;
	add_wait_queue(&wq, &w);

	// A wake-up between the caller's test and wait_woken: not lost, and no sleep.
	a->__state = TS_INTERRUPTIBLE;
	wake_up(&wq);
	EXPECT_TRUE(w.flags & WQE_WOKEN);
	EXPECT_EQ(wait_woken(&w, TS_INTERRUPTIBLE, 50), 50);
	EXPECT_EQ(host_schedule_calls, 0);
	EXPECT_FALSE(w.flags & WQE_WOKEN);
	EXPECT_EQ(a->__state, (unsigned int)TS_RUNNING);

	// Without it the task sleeps and gets the time left.
	host_on_schedule = [](long t) { return t - 20; };
	EXPECT_EQ(wait_woken(&w, TS_INTERRUPTIBLE, 50), 30);
	EXPECT_EQ(host_schedule_calls, 1);
	remove_wait_queue(&wq, &w);
}

TEST_F(WaitQueue, WaitEventSleepsUntilTheConditionHolds)
{
	struct task_struct *a = host_task_new();
	host_set_current(a);
	int cond = 0, sleeps = 0;
	// Each "sleep" is where other tasks run: the second one makes the condition true and wakes.
	host_on_schedule = [&](long t) {
		EXPECT_EQ(a->__state, (unsigned int)TS_UNINTERRUPTIBLE);
		EXPECT_FALSE(list_empty(&wq.head));
		if (++sleeps == 2) {
			cond = 1;
			wake_up(&wq);
		}
		return t;
	};
	wait_event(wq, cond);
	EXPECT_EQ(sleeps, 2);
	EXPECT_EQ(a->__state, (unsigned int)TS_RUNNING);
	EXPECT_TRUE(list_empty(&wq.head));
}

TEST_F(WaitQueue, WaitEventTimeoutReportsTimeLeft)
{
	struct task_struct *a = host_task_new();
	host_set_current(a);
	int cond = 0;
	host_on_schedule = [](long) { return 0L; };
	EXPECT_EQ(wait_event_timeout(wq, cond, 10), 0);
	// The condition true as the time runs out still counts: at least 1.
	host_on_schedule = [&](long) {
		cond = 1;
		return 0L;
	};
	EXPECT_EQ(wait_event_timeout(wq, cond, 10), 1);
	EXPECT_EQ(wait_event_timeout(wq, cond, 10), 10);
	EXPECT_TRUE(list_empty(&wq.head));
}

TEST_F(WaitQueue, PollfreeWarnsWhenWaitersStay)
{
	struct task_struct *a = host_task_new();
	struct wait_queue_entry w;
	init_waitqueue_entry(&w, a);
	add_wait_queue(&wq, &w);
	unsigned int warnings = zorvo_host_warn_count;
	__wake_up_pollfree(&wq);
	EXPECT_EQ(zorvo_host_warn_count, warnings + 1);
	remove_wait_queue(&wq, &w);
}

} // namespace
