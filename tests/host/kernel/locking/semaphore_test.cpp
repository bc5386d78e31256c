// Counting semaphores: the fast paths, trylock's reversed sense, the hand-over of a released unit
// to the oldest waiter (count untouched), and the ways a wait ends: signal, time-out, hand-over
// winning over both. Sleeps run the test's hook, which plays the other tasks.
#include <zorvo/semaphore.h>
#include <zorvo/errno.h>
#include "host_sched.h"

namespace {

struct Semaphore : testing::Test {
	struct semaphore sem;
	void SetUp() override { host_sched_reset(); }
};

TEST_F(Semaphore, FastPathsAndTrylockSense)
{
	sema_init(&sem, 2);
	EXPECT_EQ(down_trylock(&sem), 0);
	EXPECT_EQ(down_interruptible(&sem), 0);
	EXPECT_EQ(sem.count, 0u);
	EXPECT_EQ(down_trylock(&sem), 1);
	EXPECT_EQ(sem.count, 0u);
	// No unit and no time: refused without sleeping.
	EXPECT_EQ(down_timeout(&sem, 0), -ETIME);
	EXPECT_EQ(host_schedule_calls, 0);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	up(&sem);
	// A free unit is taken without looking at the time-out or at pending signals.
	EXPECT_EQ(down_timeout(&sem, 0), 0);
	up(&sem);
	host_signal_pending(current, true, true);
	EXPECT_EQ(down_killable(&sem), 0);
	EXPECT_EQ(host_schedule_calls, 0);
}

TEST_F(Semaphore, WaitEndsBySignalTimeoutOrHandOver)
{
	static constexpr long forever = MAX_SCHEDULE_TIMEOUT;
	struct Case {
		const char *what;
		unsigned int form; // 0 interruptible, 1 killable, 2 timed (uninterruptible)
		long timeout;
		bool signal, sigkill;
		int up_at_sleep; // 0: nobody releases a unit
		int want, sleeps;
	} cases[] = {
		{"interruptible ends on any signal", 0, forever, true, false, 0, -EINTR, 1},
		{"killable sleeps through a plain signal", 1, forever, true, false, 2, 0, 2},
		{"killable ends on a fatal signal", 1, forever, true, true, 0, -EINTR, 1},
		{"timed wait ignores signals", 2, 100, true, true, 3, 0, 3},
		{"timed wait runs out", 2, 5, false, false, 0, -ETIME, 3},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		host_sched_reset();
		sema_init(&sem, 0);
		int sleeps = 0;
		host_on_schedule = [&](long t) {
			++sleeps;
			if (sleeps == 1 && c.signal)
				host_signal_pending(current, true, c.sigkill);
			if (sleeps == c.up_at_sleep)
				up(&sem);
			if (sleeps > 5)
				ADD_FAILURE() << "still sleeping";
			return t == forever ? t : (t > 2 ? t - 2 : 0L);
		};
		int got;
		switch (c.form) {
		case 0: got = down_interruptible(&sem); break;
		case 1: got = down_killable(&sem); break;
		default: got = down_timeout(&sem, c.timeout); break;
		}
		EXPECT_EQ(got, c.want);
		EXPECT_EQ(sleeps, c.sleeps);
		EXPECT_EQ(sem.count, 0u);
		EXPECT_TRUE(list_empty(&sem.wait_list));
	}
}

TEST_F(Semaphore, UpHandsTheUnitToTheOldestWaiterOnly)
{
	sema_init(&sem, 0);
	struct task_struct *a = host_task_new(), *b = host_task_new(), *c = host_task_new();
	host_set_current(a);
	int step = 0;
	// a sleeps first; while it sleeps, b queues behind it, and the owner c releases twice.
	host_on_schedule = [&](long t) {
		if (current == a && step == 0) {
			step = 1;
			host_set_current(b);
			down(&sem); // nests: b's sleep runs the branch below
			host_set_current(a);
			return t;
		}
		if (current == b && step == 1) {
			step = 2;
			host_set_current(c);
			up(&sem);
			// Only a, the oldest, was given the unit; b still waits and the count stayed 0.
			EXPECT_EQ(host_woken.size(), 1u);
			EXPECT_EQ(host_woken.back(), a);
			EXPECT_EQ(sem.count, 0u);
			EXPECT_FALSE(list_empty(&sem.wait_list));
			up(&sem);
			EXPECT_EQ(host_woken.back(), b);
			EXPECT_TRUE(list_empty(&sem.wait_list));
			host_set_current(b);
			return t;
		}
		ADD_FAILURE() << "unexpected sleep";
		return t;
	};
	down(&sem);
	EXPECT_EQ(step, 2);
	EXPECT_EQ(sem.count, 0u);
	up(&sem);
	EXPECT_EQ(sem.count, 1u);
}

TEST_F(Semaphore, HandOverWinsOverSignalAndTimeout)
{
	sema_init(&sem, 0);
	host_on_schedule = [&](long) {
		host_signal_pending(current, true, true);
		up(&sem); // the unit arrives together with the signal and the end of the time
		return 0L;
	};
	EXPECT_EQ(down_timeout(&sem, 10), 0);
	EXPECT_EQ(sem.count, 0u);
	EXPECT_TRUE(list_empty(&sem.wait_list));
}

} // namespace
