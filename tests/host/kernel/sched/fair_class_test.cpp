// The fair class's operations over one runqueue, driven as the scheduler core drives them:
// delayed dequeue of a task that sleeps while owing time (and its completion by the pick, or its
// cancellation by a wake-up), the relative deadline kept across an attribute change, wake-up
// preemption by policy and slice, yield, and the switch between fair tasks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The C library's signal count under the same name as the kernel's own: the kernel's wins here.
#undef _NSIG
#include "../../../../kernel/sched/sched.h"


namespace {
struct rq the_rq;
int resched_calls;
int wakeup_preempt_calls;
} // namespace

// What the core provides to the class, reduced to what these tests observe.
extern "C" void resched_curr(struct rq *rq)
{
	resched_calls++;
	set_tsk_need_resched(rq->curr);
}
extern "C" void wakeup_preempt(struct rq *, struct task_struct *, int) { wakeup_preempt_calls++; }
extern "C" void update_rq_clock(struct rq *) {}
extern "C" void call_trace_sched_update_nr_running(struct rq *, int) {}
extern "C" struct rq *task_rq_lock(struct task_struct *, struct rq_flags *)
{
	ADD_FAILURE() << "not reached in these tests";
	abort();
}

namespace {

// The idle task's class: nothing to put back or set up.
void idle_put_prev(struct rq *, struct task_struct *, struct task_struct *) {}
void idle_set_next(struct rq *, struct task_struct *, bool) {}
struct sched_class idle_like = [] {
	struct sched_class c {};
	c.put_prev_task = idle_put_prev;
	c.set_next_task = idle_set_next;
	return c;
}();

struct FairClass : ::testing::Test {
	struct rq *rq = &the_rq;
	std::vector<std::unique_ptr<struct task_struct>> tasks;
	struct task_struct *idle;
	unsigned int warnings_before;

	void SetUp() override
	{
		*rq = {};
		raw_spin_lock_init(&rq->__lock);
		init_cfs_rq(&rq->cfs);
		rq->cfs.rq = rq;
		INIT_LIST_HEAD(&rq->cfs_tasks);
		idle = make_task(0);
		idle->sched_class = &idle_like;
		idle->flags = TF_IDLE_TASK;
		rq->curr = rq->idle = idle;
		rq->clock_task = 1000000;
		resched_calls = wakeup_preempt_calls = 0;
		warnings_before = zorvo_host_warn_count;
		raw_spin_rq_lock(rq);
	}
	void TearDown() override
	{
		raw_spin_rq_unlock(rq);
		EXPECT_EQ(zorvo_host_warn_count, warnings_before) << "the class warned";
	}

	struct task_struct *make_task(int nice, unsigned int policy = SCHED_NORMAL)
	{
		static const unsigned long weight[] = {3121, 1024, 335}; // nice -5, 0, 5
		tasks.push_back(std::make_unique<struct task_struct>());
		struct task_struct *p = tasks.back().get();
		p->sched_class = &fair_sched_class;
		p->policy = policy;
		p->static_prio = p->prio = 120 + nice;
		p->se.load.weight = scale_load(policy == SCHED_IDLE ? 3 : weight[nice / 5 + 1]);
		p->se.slice = sysctl_sched_base_slice;
		p->se.cfs_rq = &rq->cfs;
		INIT_LIST_HEAD(&p->se.group_node);
		RB_CLEAR_NODE(&p->se.run_node);
		return p;
	}

	// The core's wake-up: queue the task, then let the running task's class judge preemption.
	void wake(struct task_struct *p, int flags = EQ_WAKEUP)
	{
		enqueue_task_fair(rq, p, flags);
		p->on_rq = ON_RQ_QUEUED;
	}
	// The core's blocking dequeue; true when the task left the queue.
	bool block(struct task_struct *p, int flags = 0)
	{
		if (!dequeue_task_fair(rq, p, DQ_SLEEP | flags))
			return false;
		p->on_rq = 0;
		return true;
	}
	// The core's pick and switch.
	struct task_struct *schedule()
	{
		struct task_struct *prev = rq->curr;
		struct task_struct *next = pick_next_task_fair(rq, prev, nullptr);

		if (!next) {
			if (prev->sched_class == &fair_sched_class)
				put_prev_task_fair(rq, prev, idle);
			next = idle;
		}
		clear_tsk_need_resched(prev);
		rq->curr = rq->donor = next;
		return next;
	}
	void run(u64 ns) { rq->clock_task += ns; }
};

TEST_F(FairClass, SwitchesBetweenTasksAndChargesTheRunningOne)
{
	struct task_struct *a = make_task(0), *b = make_task(0);
	wake(a);
	wake(b);
	EXPECT_EQ(rq->nr_running, 2u);
	EXPECT_EQ(rq->cfs.h_nr_queued, 2u);
	struct task_struct *first = schedule();
	ASSERT_TRUE(first == a || first == b);
	EXPECT_EQ(rq->cfs.curr, &first->se);
	EXPECT_FALSE(RB_EMPTY_NODE(&first->se.run_node) && rq->cfs.tasks_timeline.rb_leftmost == &first->se.run_node)
		<< "the running entity is kept out of the tree";

	// A whole slice later the deadline is renewed and the other task runs.
	run(3 * sysctl_sched_base_slice);
	struct task_struct *second = schedule();
	EXPECT_NE(second, first);
	EXPECT_EQ(first->se.sum_exec_runtime, 3ULL * sysctl_sched_base_slice);
	EXPECT_EQ(rq->cfs.tasks_timeline.rb_leftmost, &first->se.run_node);
	EXPECT_EQ(list_first_entry(&rq->cfs_tasks, struct sched_entity, group_node), &second->se)
		<< "most recently run first";
}

TEST_F(FairClass, SleepWhileOwingTimeIsDelayedUntilPicked)
{
	struct task_struct *a = make_task(0), *b = make_task(0);
	wake(a);
	wake(b);
	struct task_struct *p = schedule(), *other = p == a ? b : a;
	// Run well past the average: p is no longer eligible when it goes to sleep.
	run(5 * sysctl_sched_base_slice);
	EXPECT_FALSE(block(p)) << "the dequeue is delayed";
	EXPECT_TRUE(p->se.sched_delayed);
	EXPECT_TRUE(p->se.on_rq);
	EXPECT_EQ(p->on_rq, ON_RQ_QUEUED);
	EXPECT_EQ(rq->nr_running, 2u);
	EXPECT_EQ(rq->cfs.h_nr_queued, 2u);
	EXPECT_EQ(rq->cfs.h_nr_runnable, 1u);
	EXPECT_EQ(rq->cfs.h_nr_delayed, 1u);

	// The pick runs the other task; p stays queued until it would be picked.
	EXPECT_EQ(schedule(), other);
	EXPECT_TRUE(p->se.sched_delayed);
	// Once the other task has run long enough p would be due: it leaves instead of running.
	run(20 * sysctl_sched_base_slice);
	EXPECT_EQ(schedule(), other);
	EXPECT_FALSE(p->se.on_rq);
	EXPECT_FALSE(p->se.sched_delayed);
	EXPECT_EQ(p->on_rq, 0) << "the block is completed by the class";
	EXPECT_EQ(rq->nr_running, 1u);
	EXPECT_EQ(rq->cfs.h_nr_queued, 1u);
	EXPECT_EQ(rq->cfs.h_nr_delayed, 0u);
	EXPECT_LE(p->se.vlag, 0) << "no positive lag is carried out of a delayed dequeue";
}

TEST_F(FairClass, WakeUpOfADelayedTaskCancelsTheDequeue)
{
	struct task_struct *a = make_task(0), *b = make_task(0);
	wake(a);
	wake(b);
	struct task_struct *p = schedule();
	run(5 * sysctl_sched_base_slice);
	ASSERT_FALSE(block(p));
	schedule();

	wake(p, EQ_WAKEUP | EQ_DELAYED);
	EXPECT_FALSE(p->se.sched_delayed);
	EXPECT_TRUE(p->se.on_rq);
	EXPECT_EQ(rq->nr_running, 2u);
	EXPECT_EQ(rq->cfs.h_nr_runnable, 2u);
	EXPECT_EQ(rq->cfs.h_nr_delayed, 0u);
	EXPECT_EQ(rq->cfs.nr_running, 2u);

	// Delayed long enough to be owed time again: placed afresh, at the average.
	run(5 * sysctl_sched_base_slice);
	schedule();
	struct task_struct *q = rq->curr;
	run(5 * sysctl_sched_base_slice);
	ASSERT_FALSE(block(q));
	struct task_struct *r = schedule();
	ASSERT_NE(r, q);
	run(30 * sysctl_sched_base_slice);
	update_curr_fair(rq);
	wake(q, EQ_WAKEUP | EQ_DELAYED);
	EXPECT_EQ(q->se.vruntime, avg_vruntime(&rq->cfs)) << "zero lag after a positive one";
	EXPECT_EQ(q->se.vlag, 0);
}

TEST_F(FairClass, SpecialSleepAndEligibleSleepLeaveAtOnce)
{
	struct task_struct *a = make_task(0), *b = make_task(0);
	wake(a);
	wake(b);
	struct task_struct *p = schedule();
	run(5 * sysctl_sched_base_slice);
	EXPECT_TRUE(block(p, DQ_SPECIAL)) << "stopped, traced, parked and dead tasks are never delayed";
	EXPECT_FALSE(p->se.on_rq);
	EXPECT_EQ(rq->nr_running, 1u);

	// An eligible sleeper leaves with its lag saved.
	struct task_struct *q = schedule();
	EXPECT_TRUE(block(q));
	EXPECT_EQ(rq->nr_running, 0u);
	EXPECT_EQ(schedule(), idle);
	EXPECT_EQ(rq->cfs.curr, nullptr);
}

TEST_F(FairClass, AttributeChangeKeepsTheDeadlineRelative)
{
	struct task_struct *a = make_task(0), *b = make_task(0);
	wake(a);
	wake(b);
	schedule();
	struct task_struct *p = rq->curr == a ? b : a; // queued, not running
	u64 distance = p->se.deadline - p->se.vruntime;

	ASSERT_TRUE(dequeue_task_fair(rq, p, DQ_SAVE | DQ_MOVE));
	EXPECT_TRUE(p->se.rel_deadline);
	enqueue_task_fair(rq, p, EQ_RESTORE | EQ_MOVE);
	EXPECT_FALSE(p->se.rel_deadline);
	EXPECT_EQ(p->se.deadline - p->se.vruntime, distance);
}

TEST_F(FairClass, WakeUpPreemptionByPolicyAndSlice)
{
	struct Case {
		const char *what;
		unsigned int curr_policy, waker_policy;
		bool short_slice;
		bool preempts;
	} cases[] = {
		{"a batch task never preempts", SCHED_NORMAL, SCHED_BATCH, true, false},
		{"an idle-policy task never preempts a normal one", SCHED_NORMAL, SCHED_IDLE, true, false},
		{"a normal task always preempts an idle-policy one", SCHED_IDLE, SCHED_NORMAL, false, true},
		{"an equal normal task waits out the protected slice", SCHED_NORMAL, SCHED_NORMAL, false, false},
		{"a shorter slice due first cancels the protection", SCHED_NORMAL, SCHED_NORMAL, true, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		TearDown();
		tasks.clear();
		SetUp();
		struct task_struct *curr = make_task(0, c.curr_policy);
		wake(curr);
		ASSERT_EQ(schedule(), curr);
		struct task_struct *p = make_task(0, c.waker_policy);
		if (c.short_slice) {
			p->se.slice = sysctl_sched_base_slice / 4;
			p->se.custom_slice = 1;
		}
		wake(p);
		check_preempt_wakeup_fair(rq, p, 0);
		EXPECT_EQ(test_tsk_need_resched(curr), c.preempts);
		if (c.preempts) {
			EXPECT_EQ(schedule(), p);
		}
	}
}

TEST_F(FairClass, YieldGivesUpTheSliceUnlessAlone)
{
	struct task_struct *a = make_task(0);
	wake(a);
	ASSERT_EQ(schedule(), a);
	u64 vruntime = a->se.vruntime, deadline = a->se.deadline;
	yield_task_fair(rq);
	EXPECT_EQ(a->se.vruntime, vruntime) << "alone on the CPU, yield does nothing";
	EXPECT_EQ(a->se.deadline, deadline);

	struct task_struct *b = make_task(0);
	wake(b);
	yield_task_fair(rq);
	EXPECT_EQ(a->se.vruntime, deadline) << "moved to its deadline";
	EXPECT_EQ(a->se.deadline, deadline + sysctl_sched_base_slice);
	EXPECT_EQ(schedule(), b);
}

TEST_F(FairClass, NiceLevelsShareByWeightOverYields)
{
	// Tasks that only run between yields: turns in the ratio of the weights.
	struct task_struct *t[3] = {make_task(-5), make_task(0), make_task(5)};
	int turns[3] = {};
	for (struct task_struct *p : t)
		wake(p);
	for (int i = 0; i < 4480; i++) {
		struct task_struct *p = schedule();
		run(10000);
		turns[p == t[0] ? 0 : p == t[1] ? 1 : 2]++;
		yield_task_fair(rq);
	}
	EXPECT_NEAR((double)turns[0] / turns[1], 3121.0 / 1024, 0.1);
	EXPECT_NEAR((double)turns[1] / turns[2], 1024.0 / 335, 0.1);

	t[0]->se.slice = 25000000;
	EXPECT_EQ(get_rr_interval_fair(rq, t[0]), 2u) << "the slice in whole ticks";
	while (rq->cfs.nr_running) {
		struct task_struct *p = schedule();
		ASSERT_TRUE(block(p, DQ_SPECIAL));
	}
	EXPECT_EQ(rq->cfs.load.weight, 0u);
	EXPECT_EQ(get_rr_interval_fair(rq, t[0]), 0u) << "no fair load";
}

} // namespace
