// Completions and simple wait queues: the done counter, complete_all saturation, FIFO wake-ups,
// time-outs and signals, over the host scheduler stand-ins (a "sleep" runs what other tasks do).
#include <zorvo/completion.h>
#include <zorvo/swait.h>
#include <vector>
#include "host_sched.h"

namespace {

struct Completion : testing::Test {
	struct completion c;
	struct task_struct *me;

	void SetUp() override
	{
		host_sched_reset();
		init_completion(&c);
		me = host_task_new();
		host_set_current(me);
	}
};

TEST_F(Completion, CountedCompletionsSatisfyLaterWaits)
{
	complete(&c);
	complete(&c);
	EXPECT_EQ(c.done, 2u);
	wait_for_completion(&c);
	EXPECT_TRUE(try_wait_for_completion(&c));
	EXPECT_EQ(host_schedule_calls, 0);
	EXPECT_EQ(c.done, 0u);
	EXPECT_FALSE(try_wait_for_completion(&c));
	EXPECT_FALSE(completion_done(&c));
	// The third wait sleeps until someone completes.
	host_on_schedule = [&](long t) {
		complete(&c);
		return t;
	};
	wait_for_completion(&c);
	EXPECT_EQ(host_schedule_calls, 1);
	EXPECT_EQ(c.done, 0u);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{me}));
}

TEST_F(Completion, CompleteAllSaturates)
{
	complete(&c);
	complete_all(&c);
	EXPECT_EQ(c.done, COMPLETION_ALL_DONE);
	for (int i = 0; i < 3; i++)
		wait_for_completion(&c);
	EXPECT_TRUE(try_wait_for_completion(&c));
	EXPECT_TRUE(completion_done(&c));
	complete(&c);
	EXPECT_EQ(c.done, COMPLETION_ALL_DONE);
	EXPECT_EQ(wait_for_completion_timeout(&c, 0), 1ul);
	EXPECT_EQ(c.done, COMPLETION_ALL_DONE);
	EXPECT_EQ(host_schedule_calls, 0);
	reinit_completion(&c);
	EXPECT_FALSE(try_wait_for_completion(&c));
}

TEST_F(Completion, CompletionDoneConsumesNothing)
{
	complete(&c);
	EXPECT_TRUE(completion_done(&c));
	EXPECT_TRUE(completion_done(&c));
	EXPECT_EQ(c.done, 1u);
}

TEST_F(Completion, TimeoutResults)
{
	// Nothing arrives: one trip through the scheduler, then 0.
	EXPECT_EQ(wait_for_completion_timeout(&c, 0), 0ul);
	EXPECT_EQ(host_schedule_calls, 1);
	host_on_schedule = [](long t) { return t > 5 ? t - 5 : 0; };
	EXPECT_EQ(wait_for_completion_timeout(&c, 12), 0ul);
	// Completed before the wait: the time-out as passed, 1 for 0.
	complete(&c);
	EXPECT_EQ(wait_for_completion_timeout(&c, 7), 7ul);
	complete(&c);
	EXPECT_EQ(wait_for_completion_timeout(&c, 0), 1ul);
	// Arriving just as the time runs out still succeeds, with 1.
	host_on_schedule = [&](long) {
		complete(&c);
		return 0L;
	};
	EXPECT_EQ(wait_for_completion_timeout(&c, 3), 1ul);
	EXPECT_EQ(c.done, 0u);
	// Arriving with time left: the time left.
	host_on_schedule = [&](long t) {
		complete(&c);
		return t - 1;
	};
	EXPECT_EQ(wait_for_completion_io_timeout(&c, 9), 8ul);
	EXPECT_TRUE(list_empty(&c.wait.task_list));
}

TEST_F(Completion, SignalsEndOnlyTheWaitsThatAllowThem)
{
	host_signal_pending(me, true, false);
	EXPECT_EQ(wait_for_completion_interruptible(&c), -ERESTARTSYS);
	EXPECT_EQ(wait_for_completion_interruptible_timeout(&c, 5), -ERESTARTSYS);
	EXPECT_EQ(host_schedule_calls, 0);
	// Killable ignores the ordinary signal and sleeps until completed.
	host_on_schedule = [&](long t) {
		complete(&c);
		return t;
	};
	EXPECT_EQ(wait_for_completion_killable(&c), 0);
	EXPECT_EQ(host_schedule_calls, 1);
	// SIGKILL ends it at once, before sleeping; nothing is consumed.
	host_signal_pending(me, true, true);
	complete(&c);
	EXPECT_EQ(wait_for_completion_killable(&c), 0);
	EXPECT_EQ(wait_for_completion_killable(&c), -ERESTARTSYS);
	EXPECT_EQ(wait_for_completion_state(&c, TS_KILLABLE), -ERESTARTSYS);
	EXPECT_EQ(host_schedule_calls, 1);
	EXPECT_TRUE(list_empty(&c.wait.task_list));
	EXPECT_EQ(me->__state, (unsigned int)TS_RUNNING);
}

TEST_F(Completion, OneCompleteWakesOnlyTheOldestWaiter)
{
	struct task_struct *t[3] = {host_task_new(), host_task_new(), host_task_new()};
	struct swait_queue w[3];
	for (int i = 0; i < 3; i++) {
		host_set_current(t[i]);
		init_swait_queue(&w[i], t[i]);
		prepare_to_swait_exclusive(&c.wait, &w[i], TS_UNINTERRUPTIBLE);
	}
	complete(&c);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{t[0]}));
	EXPECT_TRUE(list_empty(&w[0].task_list));
	EXPECT_EQ(c.wait.task_list.next, &w[1].task_list);
	EXPECT_EQ(t[1]->__state, (unsigned int)TS_UNINTERRUPTIBLE);

	complete_all(&c);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{t[0], t[1], t[2]}));
	EXPECT_TRUE(list_empty(&c.wait.task_list));
}

TEST_F(Completion, WokenWaiterThatLosesTheEventQueuesAgainAtTheTail)
{
	struct task_struct *other = host_task_new();
	struct swait_queue ow;
	int sleeps = 0;
	host_on_schedule = [&](long t) {
		if (++sleeps == 1) {
			// Another waiter queues behind us; the event arrives and a try-wait steals it.
			host_set_current(other);
			init_swait_queue(&ow, other);
			prepare_to_swait_exclusive(&c.wait, &ow, TS_UNINTERRUPTIBLE);
			host_set_current(me);
			complete(&c);
			EXPECT_TRUE(try_wait_for_completion(&c));
		} else {
			// Now behind the other waiter.
			EXPECT_EQ(c.wait.task_list.next, &ow.task_list);
			complete(&c);
		}
		return t;
	};
	wait_for_completion(&c);
	EXPECT_EQ(sleeps, 2);
	// The second complete woke the oldest waiter (the other task); the event itself was ours.
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{me, other}));
	EXPECT_EQ(c.done, 0u);
}

TEST_F(Completion, SwakeUpAllOnEmptyQueueWakesNobody)
{
	struct swait_queue_head q;
	init_swait_queue_head(&q);
	swake_up_all(&q);
	swake_up_one(&q);
	EXPECT_TRUE(host_woken.empty());
}

TEST_F(Completion, SwaitEventSignalLeavesTheQueue)
{
	struct swait_queue_head q;
	struct swait_queue w;
	init_swait_queue_head(&q);
	init_swait_queue(&w, me);
	EXPECT_EQ(prepare_to_swait_event(&q, &w, TS_INTERRUPTIBLE), 0);
	EXPECT_EQ(q.task_list.next, &w.task_list);
	host_signal_pending(me, true, false);
	EXPECT_EQ(prepare_to_swait_event(&q, &w, TS_INTERRUPTIBLE), -ERESTARTSYS);
	EXPECT_TRUE(list_empty(&q.task_list));
	EXPECT_TRUE(list_empty(&w.task_list));
	finish_swait(&q, &w);
	EXPECT_EQ(me->__state, (unsigned int)TS_RUNNING);
}

} // namespace
