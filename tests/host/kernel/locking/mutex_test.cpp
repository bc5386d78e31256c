// Mutexes: the owner word through the fast paths, the trylock rule with hand-off and pick-up, the
// unlock slow path's choice between releasing and handing over, a sleeping waiter taking the lock,
// and atomic_dec_and_mutex_lock. Tasks are host records switched as "current".
#include <zorvo/mutex.h>
#include <vector>
#include "host_sched.h"

namespace {

struct Mutex : testing::Test {
	struct mutex m;
	struct task_struct *a, *b, *c;

	void SetUp() override
	{
		host_sched_reset();
		mutex_init(&m);
		a = host_task_new();
		b = host_task_new();
		c = host_task_new();
		host_set_current(a);
	}
	long owner() { return atomic_long_read(&m.owner); }
	void set_owner(long v) { atomic_long_set(&m.owner, v); }
	// A waiter of task t queued by hand, as the contended path queues it.
	void queue_waiter(struct mutex_waiter *w, struct task_struct *t)
	{
		w->task = t;
		w->ww_ctx = nullptr;
		list_add_tail(&w->list, &m.wait_list);
		atomic_long_or(MTX_WAITERS, &m.owner);
		t->__state = TS_UNINTERRUPTIBLE;
	}
};

TEST_F(Mutex, FastPathsWriteTheOwnerWord)
{
	mutex_lock(&m);
	EXPECT_EQ(owner(), (long)a);
	EXPECT_TRUE(mutex_is_locked(&m));
	host_set_current(b);
	EXPECT_FALSE(mutex_trylock(&m));
	host_set_current(a);
	mutex_unlock(&m);
	EXPECT_EQ(owner(), 0);
	EXPECT_TRUE(mutex_trylock(&m));
	mutex_unlock(&m);
	EXPECT_EQ(host_schedule_calls, 0);
	EXPECT_TRUE(host_woken.empty());
}

TEST_F(Mutex, FlagsAloneAreNotLocked)
{
	set_owner(MTX_WAITERS | MTX_HANDOFF);
	EXPECT_FALSE(mutex_is_locked(&m));
	// Free with waiters: trylock takes it and keeps the flags.
	EXPECT_TRUE(mutex_trylock(&m));
	EXPECT_EQ(owner(), (long)a | MTX_WAITERS | MTX_HANDOFF);
}

TEST_F(Mutex, PickupOnlyByTheTaskHandedTo)
{
	set_owner((long)b | MTX_PICKUP | MTX_WAITERS);
	EXPECT_TRUE(mutex_is_locked(&m));
	EXPECT_FALSE(mutex_trylock(&m)); /* a */
	host_set_current(b);
	EXPECT_TRUE(mutex_trylock(&m));
	EXPECT_EQ(owner(), (long)b | MTX_WAITERS);
}

TEST_F(Mutex, UnlockWithWaitersReleasesAndWakesTheFirst)
{
	struct mutex_waiter wb, wc;
	mutex_lock(&m);
	queue_waiter(&wb, b);
	queue_waiter(&wc, c);
	mutex_unlock(&m);
	// Released at once (a spinner could take it now), the waiters flag stays.
	EXPECT_EQ(owner(), MTX_WAITERS);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{b}));
	list_del(&wb.list);
	list_del(&wc.list);
}

TEST_F(Mutex, UnlockWithHandoffGivesTheLockToTheFirstWaiter)
{
	struct mutex_waiter wb;
	mutex_lock(&m);
	queue_waiter(&wb, b);
	atomic_long_or(MTX_HANDOFF, &m.owner);
	mutex_unlock(&m);
	EXPECT_EQ(owner(), (long)b | MTX_WAITERS | MTX_PICKUP);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{b}));
	host_set_current(c);
	EXPECT_FALSE(mutex_trylock(&m));
	list_del(&wb.list);
}

TEST_F(Mutex, SleeperQueuesSleepsAndTakesTheLockOnRelease)
{
	// b holds it; a blocks. Its sleep is where b runs and unlocks.
	set_owner((long)b);
	int sleeps = 0;
	host_on_schedule = [&](long t) {
		EXPECT_EQ(a->__state, (unsigned int)TS_UNINTERRUPTIBLE);
		EXPECT_EQ(owner(), (long)b | MTX_WAITERS);
		if (++sleeps == 1) {
			host_set_current(b);
			mutex_unlock(&m);
			host_set_current(a);
		}
		return t;
	};
	mutex_lock(&m);
	EXPECT_EQ(sleeps, 1);
	// The last waiter left: no flags remain.
	EXPECT_EQ(owner(), (long)a);
	EXPECT_TRUE(list_empty(&m.wait_list));
	EXPECT_EQ(a->__state, (unsigned int)TS_RUNNING);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{a}));
}

TEST_F(Mutex, FirstWaiterThatLosesAsksForHandoff)
{
	// b holds it. a sleeps; woken, a is first but b still holds it: a sets MTX_HANDOFF, and b's
	// unlock hands the lock to a.
	set_owner((long)b);
	int sleeps = 0;
	host_on_schedule = [&](long t) {
		if (++sleeps == 2) {
			EXPECT_TRUE(owner() & MTX_HANDOFF);
			host_set_current(b);
			mutex_unlock(&m);
			EXPECT_EQ(owner(), (long)a | MTX_WAITERS | MTX_PICKUP);
			// Nobody else may take it now.
			host_set_current(c);
			EXPECT_FALSE(mutex_trylock(&m));
			host_set_current(a);
		}
		return t;
	};
	mutex_lock(&m);
	EXPECT_EQ(owner(), (long)a);
	EXPECT_TRUE(list_empty(&m.wait_list));
}

TEST_F(Mutex, InterruptedWaiterLeavesAndClearsTheFlags)
{
	set_owner((long)b);
	host_signal_pending(a, true, false);
	host_on_schedule = [](long t) { return t; };
	EXPECT_EQ(mutex_lock_interruptible(&m), -EINTR);
	EXPECT_EQ(owner(), (long)b);
	EXPECT_TRUE(list_empty(&m.wait_list));
	// Killable: an ordinary signal does not end it; SIGKILL does.
	int sleeps = 0;
	host_on_schedule = [&](long t) {
		if (++sleeps == 2)
			host_signal_pending(a, true, true);
		return t;
	};
	EXPECT_EQ(mutex_lock_killable(&m), -EINTR);
	EXPECT_EQ(sleeps, 2);
	EXPECT_EQ(owner(), (long)b);
	EXPECT_EQ(a->__state, (unsigned int)TS_RUNNING);
}

TEST_F(Mutex, HandoffWinsOverSignal)
{
	set_owner((long)a | MTX_PICKUP);
	host_signal_pending(a, true, true);
	EXPECT_EQ(mutex_lock_killable(&m), 0);
	EXPECT_EQ(owner(), (long)a);
}

TEST_F(Mutex, AtomicDecAndMutexLock)
{
	atomic_t cnt = ATOMIC_INIT(3);
	EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), 0);
	EXPECT_EQ(atomic_read(&cnt), 2);
	EXPECT_FALSE(mutex_is_locked(&m));
	atomic_set(&cnt, 1);
	EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), 1);
	EXPECT_EQ(atomic_read(&cnt), 0);
	EXPECT_EQ(owner(), (long)a);
	mutex_unlock(&m);
}

} // namespace
