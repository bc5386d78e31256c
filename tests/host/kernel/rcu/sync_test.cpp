// rcu_sync: writers entering and leaving, alone and overlapping, the callback's steps out of the
// exit and replay states, a second first-writer sleeping until the grace period has passed, and
// unbalanced use warning without breaking the machine. Grace periods end at once on the host, so
// a pending callback is set up by hand where a case needs one.
#include <zorvo/rcu_sync.h>
#include <zorvo/bug.h>
#include "host_sched.h"

namespace {

struct RcuSync : testing::Test {
	struct rcu_sync rs;
	unsigned int warns0;
	void SetUp() override
	{
		host_sched_reset();
		rcu_sync_init(&rs);
		warns0 = zorvo_host_warn_count;
	}
	unsigned int warns() { return zorvo_host_warn_count - warns0; }
	// The machine as it stands while a callback is queued or a grace period runs.
	void set(int state, int count)
	{
		rs.gp_state = state;
		rs.gp_count = count;
	}
};

TEST_F(RcuSync, WritersNestAndTheLastExitReturnsReadersToTheFastPath)
{
	EXPECT_TRUE(rcu_sync_is_idle(&rs));
	rcu_sync_enter(&rs);
	EXPECT_EQ(rs.gp_state, GP_PASSED);
	EXPECT_FALSE(rcu_sync_is_idle(&rs));
	rcu_sync_enter(&rs); // the slow path is already in force: no wait
	EXPECT_EQ(rs.gp_count, 2);
	rcu_sync_exit(&rs);
	EXPECT_EQ(rs.gp_state, GP_PASSED);
	EXPECT_FALSE(rcu_sync_is_idle(&rs));
	rcu_sync_exit(&rs); // queues the callback, which ends the exit's grace period
	EXPECT_EQ(rs.gp_state, GP_IDLE);
	EXPECT_EQ(rs.gp_count, 0);
	rcu_sync_dtor(&rs);
	EXPECT_EQ(host_schedule_calls, 0);
	EXPECT_EQ(warns(), 0u);
}

TEST_F(RcuSync, CallbackSteps)
{
	struct Case {
		const char *what;
		int state, count; // before the callback runs
		int want;
	} cases[] = {
		{"first grace period over, writers inside", GP_ENTER, 1, GP_PASSED},
		{"exit's grace period over, nobody came back", GP_EXIT, 0, GP_IDLE},
		{"a writer came back during the exit", GP_EXIT, 1, GP_PASSED},
		// One more grace period runs (at once here) and then the machine is idle.
		{"a writer came and went during the exit", GP_REPLAY, 0, GP_IDLE},
		{"a writer came and went and came back", GP_REPLAY, 1, GP_PASSED},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		set(c.state, c.count);
		rcu_sync_func(&rs.cb_head);
		EXPECT_EQ(rs.gp_state, c.want);
		EXPECT_EQ(rs.gp_count, c.count);
	}
	EXPECT_EQ(warns(), 0u);
}

TEST_F(RcuSync, EnterAndExitDuringAPendingExit)
{
	// The exit's callback is queued: an enter returns at once and the callback keeps the slow path.
	set(GP_EXIT, 0);
	rcu_sync_enter(&rs);
	EXPECT_EQ(rs.gp_state, GP_EXIT);
	EXPECT_EQ(rs.gp_count, 1);
	// Leaving again before the callback ran asks for one more grace period, not a second callback.
	rcu_sync_exit(&rs);
	EXPECT_EQ(rs.gp_state, GP_REPLAY);
	EXPECT_EQ(rs.gp_count, 0);
	EXPECT_EQ(host_schedule_calls, 0);
	// Destroying now folds the replay into the pending exit and waits for it.
	rcu_sync_dtor(&rs);
	EXPECT_EQ(rs.gp_state, GP_EXIT);
	EXPECT_EQ(host_schedule_calls, 0);
	EXPECT_EQ(warns(), 1u); // the callback is not really queued on the host: still not idle
}

TEST_F(RcuSync, SecondFirstWriterSleepsUntilTheGracePeriodPassed)
{
	set(GP_ENTER, 1); // another writer is inside synchronize_rcu
	struct task_struct *me = current;
	host_on_schedule = [&](long t) {
		EXPECT_EQ(rs.gp_count, 2);
		EXPECT_EQ(me->__state, TS_UNINTERRUPTIBLE);
		rcu_sync_func(&rs.cb_head); // the first writer's grace period ends
		return t;
	};
	rcu_sync_enter(&rs);
	EXPECT_EQ(host_schedule_calls, 1);
	ASSERT_EQ(host_woken.size(), 1u);
	EXPECT_EQ(host_woken[0], me);
	EXPECT_EQ(rs.gp_state, GP_PASSED);
	rcu_sync_exit(&rs);
	rcu_sync_exit(&rs);
	EXPECT_TRUE(rcu_sync_is_idle(&rs));
}

TEST_F(RcuSync, UnbalancedExitWarnsAndLeavesTheMachineUsable)
{
	rcu_sync_exit(&rs);
	EXPECT_GE(warns(), 1u);
	EXPECT_EQ(rs.gp_count, 0);
	EXPECT_EQ(rs.gp_state, GP_IDLE);
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	EXPECT_TRUE(rcu_sync_is_idle(&rs));
}

} // namespace
