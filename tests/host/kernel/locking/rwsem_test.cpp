// Read-write semaphores: the count word through the fast paths, reader stealing and queueing,
// batch grants to readers, writer wake-ups, hand-off requests, downgrade and signals. Tasks are
// host records switched as "current"; a sleep of the task under test is where the others act.
#include <zorvo/rwsem.h>
#include <vector>
#include "host_sched.h"
#include "sched_clock.h"
#include <zorvo/jiffies.h>

namespace {

constexpr long U = RWS_READER_UNIT;

struct Rwsem : testing::Test {
	struct rw_semaphore sem;
	struct task_struct *me, *r1, *r2, *w;

	void SetUp() override
	{
		host_sched_reset();
		jiffies_64 = 100;
		init_rwsem(&sem);
		me = host_task_new();
		r1 = host_task_new();
		r2 = host_task_new();
		w = host_task_new();
		host_set_current(me);
	}
	void TearDown() override { jiffies_64 = 0; }

	long count() { return atomic_long_read(&sem.count); }
	// Another task takes or releases the semaphore, then "me" runs again.
	template <typename F> void as(struct task_struct *t, F f)
	{
		struct task_struct *prev = host_current();
		host_set_current(t);
		f();
		host_set_current(prev);
	}
	// A sleeping waiter queued by hand, as the slow paths queue one.
	void queue_waiter(struct rwsem_waiter *wt, struct task_struct *t, rwsem_waiter_type type)
	{
		wt->task = t;
		wt->type = type;
		wt->timeout = jiffies + RWS_WAIT_TIMEOUT;
		wt->handoff_set = false;
		list_add_tail(&wt->list, &sem.wait_list);
		atomic_long_or(RWS_WAITERS, &sem.count);
		t->__state = TS_UNINTERRUPTIBLE;
	}
};

TEST_F(Rwsem, FastPathsWriteCountAndOwner)
{
	down_read(&sem);
	as(r1, [&] { down_read(&sem); });
	EXPECT_EQ(count(), 2 * U);
	EXPECT_EQ(atomic_long_read(&sem.owner), (long)r1 | RWS_OWNER_READER);
	EXPECT_FALSE(down_write_trylock(&sem));
	up_read(&sem);
	as(r1, [&] { up_read(&sem); });
	EXPECT_EQ(count(), 0);
	// Reader releases leave the owner hint alone.
	EXPECT_EQ(atomic_long_read(&sem.owner), (long)r1 | RWS_OWNER_READER);

	down_write(&sem);
	EXPECT_EQ(count(), RWS_WRITER);
	EXPECT_EQ(atomic_long_read(&sem.owner), (long)me);
	EXPECT_TRUE(rwsem_is_locked(&sem));
	as(r1, [&] { EXPECT_FALSE(down_read_trylock(&sem)); });
	up_write(&sem);
	EXPECT_EQ(count(), 0);
	EXPECT_EQ(atomic_long_read(&sem.owner), 0);
	EXPECT_TRUE(down_read_trylock(&sem));
	up_read(&sem);
	EXPECT_EQ(host_schedule_calls, 0);
}

TEST_F(Rwsem, ReaderBlockedByWriterIsGrantedAtUpWrite)
{
	as(w, [&] { down_write(&sem); });
	host_on_schedule = [&](long t) {
		// Queued, its unit withdrawn.
		EXPECT_EQ(count(), RWS_WRITER | RWS_WAITERS);
		EXPECT_FALSE(list_empty(&sem.wait_list));
		as(w, [&] { up_write(&sem); });
		return t;
	};
	down_read(&sem);
	EXPECT_EQ(count(), U);
	EXPECT_EQ(atomic_long_read(&sem.owner), (long)me | RWS_OWNER_READER);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{me}));
	EXPECT_EQ(me->__state, (unsigned int)TS_RUNNING);
}

TEST_F(Rwsem, ReaderQueuesInsteadOfStealingFromSeveralReaders)
{
	struct rwsem_waiter wt;
	as(r1, [&] { down_read(&sem); });
	as(r2, [&] { down_read(&sem); });
	queue_waiter(&wt, w, RWSEM_WAITING_FOR_WRITE);
	host_on_schedule = [&](long t) {
		EXPECT_EQ(sem.wait_list.prev, sem.wait_list.next->next); /* behind the writer */
		EXPECT_EQ(count(), 2 * U | RWS_WAITERS);
		host_signal_pending(me, true, false);
		return t;
	};
	EXPECT_EQ(down_read_interruptible(&sem), -EINTR);
	EXPECT_EQ(count(), 2 * U | RWS_WAITERS);
	EXPECT_EQ(sem.wait_list.next, &wt.list);
	EXPECT_EQ(sem.wait_list.prev, &wt.list);
	EXPECT_TRUE(host_woken.empty());
}

TEST_F(Rwsem, SingleReaderStealsAndGrantsTheQueuedReaders)
{
	struct rwsem_waiter q1, q2;
	queue_waiter(&q1, r1, RWSEM_WAITING_FOR_READ);
	queue_waiter(&q2, r2, RWSEM_WAITING_FOR_READ);
	down_read(&sem);
	EXPECT_EQ(count(), 3 * U);
	EXPECT_EQ(q1.task, nullptr);
	EXPECT_EQ(q2.task, nullptr);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{r1, r2}));
	EXPECT_EQ(host_schedule_calls, 0);
}

TEST_F(Rwsem, LastReaderWakesTheWriterAtTheHeadNotTheReadersBehind)
{
	struct rwsem_waiter qw, qr;
	down_read(&sem);
	queue_waiter(&qw, w, RWSEM_WAITING_FOR_WRITE);
	queue_waiter(&qr, r1, RWSEM_WAITING_FOR_READ);
	atomic_long_or(RWS_HANDOFF, &sem.count); /* ignored by the test in up_read */
	up_read(&sem);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{w}));
	EXPECT_EQ(qr.task, r1);
	EXPECT_EQ(count(), RWS_WAITERS | RWS_HANDOFF);
	list_del(&qw.list);
	list_del(&qr.list);
}

TEST_F(Rwsem, OneWakePassGrantsAtMost256Readers)
{
	std::vector<struct rwsem_waiter> waiters(300);
	std::vector<struct task_struct *> tasks;
	for (auto &wt : waiters) {
		tasks.push_back(host_task_new());
		queue_waiter(&wt, tasks.back(), RWSEM_WAITING_FOR_READ);
	}
	rwsem_wake(&sem);
	EXPECT_EQ(count(), 256 * U | RWS_WAITERS);
	EXPECT_EQ(host_woken.size(), 256u);
	EXPECT_EQ(waiters[255].task, nullptr);
	EXPECT_EQ(waiters[256].task, tasks[256]);
	EXPECT_EQ(list_count_nodes(&sem.wait_list), 44u);
	INIT_LIST_HEAD(&sem.wait_list);
}

TEST_F(Rwsem, DowngradeGrantsQueuedReadersWithoutAnExtraUnit)
{
	struct rwsem_waiter q1, qw, q2;
	down_write(&sem);
	queue_waiter(&q1, r1, RWSEM_WAITING_FOR_READ);
	queue_waiter(&qw, w, RWSEM_WAITING_FOR_WRITE);
	queue_waiter(&q2, r2, RWSEM_WAITING_FOR_READ);
	downgrade_write(&sem);
	// Our own unit, plus one for each reader granted; the writer stays queued.
	EXPECT_EQ(count(), 3 * U | RWS_WAITERS);
	EXPECT_EQ(atomic_long_read(&sem.owner), (long)me | RWS_OWNER_READER);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{r1, r2}));
	EXPECT_EQ(sem.wait_list.next, &qw.list);
	EXPECT_EQ(sem.wait_list.prev, &qw.list);
	list_del(&qw.list);
}

TEST_F(Rwsem, WriterWaitingATickRequestsHandoff)
{
	as(r1, [&] { down_read(&sem); });
	int sleeps = 0;
	host_on_schedule = [&](long t) {
		sleeps++;
		if (sleeps == 1) {
			// One tick later the next attempt asks for the lock.
			EXPECT_FALSE(count() & RWS_HANDOFF);
			jiffies_64 = jiffies_64 + 2;
		} else {
			EXPECT_TRUE(count() & RWS_HANDOFF);
			// New readers go to the slow path now and cannot steal.
			as(r2, [&] { EXPECT_FALSE(down_read_trylock(&sem)); });
			as(r1, [&] { up_read(&sem); });
		}
		return t;
	};
	down_write(&sem);
	EXPECT_EQ(sleeps, 2);
	EXPECT_EQ(count(), RWS_WRITER);
	EXPECT_EQ(atomic_long_read(&sem.owner), (long)me);
	EXPECT_TRUE(list_empty(&sem.wait_list));
}

// Before a clock source runs, the clock stands still: a writer's spin on readers must end anyway
// (here the readers cannot leave while it spins, as on one CPU).
TEST_F(Rwsem, WriterSpinOnReadersEndsWithAStoppedClock)
{
	host_sched_clock_step_ns = 0;
	as(r1, [&] { down_read(&sem); });
	host_on_schedule = [&](long t) {
		as(r1, [&] { up_read(&sem); });
		return t;
	};
	down_write(&sem);
	host_sched_clock_step_ns = 1000;
	EXPECT_EQ(host_schedule_calls, 1);
	EXPECT_EQ(count(), RWS_WRITER);
	// Spinning on this semaphore's readers stays off until the last reader left with waiters.
	EXPECT_EQ(atomic_long_read(&sem.owner), (long)me);
}

TEST_F(Rwsem, RealTimeWriterRequestsHandoffAtOnce)
{
	me->prio = 10;
	as(r1, [&] { down_read(&sem); });
	int sleeps = 0;
	host_on_schedule = [&](long t) {
		sleeps++;
		EXPECT_TRUE(count() & RWS_HANDOFF);
		as(r1, [&] { up_read(&sem); });
		return t;
	};
	down_write(&sem);
	EXPECT_EQ(sleeps, 1);
	EXPECT_EQ(count(), RWS_WRITER);
}

TEST_F(Rwsem, GrantWinsOverALateSignal)
{
	as(w, [&] { down_write(&sem); });
	host_on_schedule = [&](long t) {
		as(w, [&] { up_write(&sem); });
		host_signal_pending(me, true, false);
		return t;
	};
	EXPECT_EQ(down_read_interruptible(&sem), 0);
	EXPECT_EQ(count(), U);
}

TEST_F(Rwsem, KilledWriterThatWasFirstPassesTheWakeUpOn)
{
	struct rwsem_waiter qr;
	as(r1, [&] { down_read(&sem); });
	host_on_schedule = [&](long t) {
		// A reader queues behind us; the one holding it leaves... no: we get SIGKILL first.
		queue_waiter(&qr, r2, RWSEM_WAITING_FOR_READ);
		host_signal_pending(me, true, true);
		return t;
	};
	EXPECT_EQ(down_write_killable(&sem), -EINTR);
	// We were first: the reader behind is granted (the holder is a reader).
	EXPECT_EQ(qr.task, nullptr);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{r2}));
	EXPECT_EQ(count(), 2 * U);
	EXPECT_TRUE(list_empty(&sem.wait_list));
}

} // namespace
