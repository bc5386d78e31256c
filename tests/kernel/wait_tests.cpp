// Sleeping and waking between real kernel threads: completion ping-pong, exclusive wake-ups of a
// wait queue, and a mutex and an rw-semaphore contended by several threads. With one CPU and
// voluntary switches only, a holder yields inside its critical section so that the others reach
// the contended paths.
#include <zorvo/ktest.h>
#include <zorvo/completion.h>
#include <zorvo/err.h>
#include <zorvo/kthread.h>
#include <zorvo/mutex.h>
#include <zorvo/rwsem.h>
#include <zorvo/sched.h>
#include <zorvo/wait.h>

// Start fn(data) as a kernel thread; false (and a failed test) when it cannot be created.
static bool start_thread(struct ktest_case *ktest_tc, int (*fn)(void *), void *data, const char *name, int i)
{
	struct task_struct *t = kthread_run(fn, data, "%s/%d", name, i);
	if (IS_ERR(t)) {
		ktest_fail(ktest_tc, __FILE__, __LINE__, "kthread_run(%s/%d) failed: %ld", name, i, PTR_ERR(t));
		return false;
	}
	return true;
}

// Let every other runnable thread have a turn.
static void let_others_run(int times)
{
	for (int i = 0; i < times; i++)
		yield();
}

struct pingpong {
	struct completion ping, pong, done;
	int rounds;
	int ponged; /* written by the pong thread only */
	int order_errors;
	int turn; /* 0: ping's turn, 1: pong's */
};

static int pong_thread(void *data)
{
	auto *pp = static_cast<pingpong *>(data);
	for (int i = 0; i < pp->rounds; i++) {
		wait_for_completion(&pp->ping);
		if (pp->turn != 1)
			pp->order_errors++;
		pp->turn = 0;
		pp->ponged++;
		complete(&pp->pong);
	}
	complete(&pp->done);
	return 0;
}

KTEST(completion, ping_pong_between_threads)
{
	static struct pingpong pp;
	init_completion(&pp.ping);
	init_completion(&pp.pong);
	init_completion(&pp.done);
	pp.rounds = 1000;
	pp.ponged = 0;
	pp.order_errors = 0;
	pp.turn = 0;
	KASSERT(start_thread(ktest_tc, pong_thread, &pp, "pong", 0));

	for (int i = 0; i < pp.rounds; i++) {
		if (pp.turn != 0)
			pp.order_errors++;
		pp.turn = 1;
		complete(&pp.ping);
		wait_for_completion(&pp.pong);
	}
	wait_for_completion(&pp.done);
	KEXPECT_EQ(pp.ponged, pp.rounds);
	KEXPECT_EQ(pp.order_errors, 0);
	// Every complete was consumed by exactly one wait.
	KEXPECT_EQ(pp.ping.done, 0u);
	KEXPECT_EQ(pp.pong.done, 0u);
	KEXPECT(!try_wait_for_completion(&pp.pong));
}

struct complete_all_case {
	struct completion gate, done;
	int passed;
};

static int gate_waiter(void *data)
{
	auto *c = static_cast<complete_all_case *>(data);
	wait_for_completion(&c->gate);
	c->passed++;
	complete(&c->done);
	return 0;
}

KTEST(completion, complete_all_releases_every_waiter_and_later_ones)
{
	static struct complete_all_case c;
	const int n = 4;
	init_completion(&c.gate);
	init_completion(&c.done);
	c.passed = 0;
	for (int i = 0; i < n; i++)
		KASSERT(start_thread(ktest_tc, gate_waiter, &c, "gate", i));
	let_others_run(4);
	KEXPECT_EQ(c.passed, 0);
	complete_all(&c.gate);
	for (int i = 0; i < n; i++)
		wait_for_completion(&c.done);
	KEXPECT_EQ(c.passed, n);
	// Waits after complete_all pass without consuming anything.
	wait_for_completion(&c.gate);
	KEXPECT_EQ(c.gate.done, COMPLETION_ALL_DONE);
}

KTEST(completion, timeout_zero_on_pending_completion_returns_zero)
{
	DECLARE_COMPLETION_ONSTACK(c);
	KEXPECT_EQ(wait_for_completion_timeout(&c, 0), 0ul);
	complete(&c);
	// A completion arriving with no time left still counts as success.
	KEXPECT_EQ(wait_for_completion_timeout(&c, 0), 1ul);
	KEXPECT_EQ(c.done, 0u);
}

struct excl_case {
	struct wait_queue_head wq;
	struct completion queued, done;
	int go;    /* tokens handed out by the test */
	int woken; /* threads that returned from their sleep with a token */
	int stop;
};

static int exclusive_waiter(void *data)
{
	auto *c = static_cast<excl_case *>(data);
	struct wait_queue_entry wait;
	init_wait_entry(&wait, 0);
	bool announced = false;

	for (;;) {
		prepare_to_wait_exclusive(&c->wq, &wait, TS_UNINTERRUPTIBLE);
		if (c->go > 0 || c->stop)
			break;
		if (!announced) {
			announced = true;
			complete(&c->queued);
		}
		schedule();
	}
	finish_wait(&c->wq, &wait);
	if (c->go > 0) {
		c->go--;
		c->woken++;
	}
	complete(&c->done);
	return 0;
}

KTEST(wait, exclusive_wake_up_wakes_exactly_one)
{
	static struct excl_case c;
	const int n = 4;
	init_waitqueue_head(&c.wq);
	init_completion(&c.queued);
	init_completion(&c.done);
	c.go = 0;
	c.woken = 0;
	c.stop = 0;
	for (int i = 0; i < n; i++)
		KASSERT(start_thread(ktest_tc, exclusive_waiter, &c, "excl", i));
	for (int i = 0; i < n; i++)
		wait_for_completion(&c.queued);

	// One token, one exclusive wake-up: exactly one sleeper runs.
	c.go = 1;
	KEXPECT_EQ(__wake_up(&c.wq, TS_NORMAL, 1, nullptr), 1);
	wait_for_completion(&c.done);
	let_others_run(8);
	KEXPECT_EQ(c.woken, 1);
	KEXPECT(!try_wait_for_completion(&c.done));

	// Two more tokens, budget 2: two more.
	c.go = 2;
	KEXPECT_EQ(__wake_up(&c.wq, TS_NORMAL, 2, nullptr), 2);
	wait_for_completion(&c.done);
	wait_for_completion(&c.done);
	let_others_run(8);
	KEXPECT_EQ(c.woken, 3);

	// The last one leaves on wake_up_all without a token.
	c.stop = 1;
	wake_up_all(&c.wq);
	wait_for_completion(&c.done);
	KEXPECT_EQ(c.woken, 3);
	KEXPECT(!waitqueue_active(&c.wq));
}

// A task in uninterruptible sleep is not picked until it is woken.
struct sleeper_case {
	struct wait_queue_head wq;
	struct completion done;
	int cond;
	int ran_after_sleep;
};

static int event_sleeper(void *data)
{
	auto *c = static_cast<sleeper_case *>(data);
	wait_event(c->wq, READ_ONCE(c->cond));
	c->ran_after_sleep++;
	complete(&c->done);
	return 0;
}

KTEST(wait, wait_event_sleeps_until_condition_and_wake_up)
{
	static struct sleeper_case c;
	init_waitqueue_head(&c.wq);
	init_completion(&c.done);
	c.cond = 0;
	c.ran_after_sleep = 0;
	KASSERT(start_thread(ktest_tc, event_sleeper, &c, "sleeper", 0));
	let_others_run(8);
	KEXPECT(waitqueue_active(&c.wq));
	// Condition true but nobody woke it: it has not run.
	WRITE_ONCE(c.cond, 1);
	let_others_run(8);
	KEXPECT_EQ(c.ran_after_sleep, 0);
	wake_up(&c.wq);
	wait_for_completion(&c.done);
	KEXPECT_EQ(c.ran_after_sleep, 1);
}

struct mutex_case {
	struct mutex lock;
	struct completion done;
	long counter;
	int inside;
	int overlaps;
	int iterations;
};

static int mutex_worker(void *data)
{
	auto *c = static_cast<mutex_case *>(data);
	for (int i = 0; i < c->iterations; i++) {
		mutex_lock(&c->lock);
		if (++c->inside != 1)
			c->overlaps++;
		long v = c->counter;
		// Give the others a turn while holding the lock: they must find it taken and sleep.
		if (i % 3 == 0)
			yield();
		c->counter = v + 1;
		c->inside--;
		mutex_unlock(&c->lock);
		if (i % 5 == 0)
			yield();
	}
	complete(&c->done);
	return 0;
}

KTEST(mutex, contended_counter_stays_exact)
{
	static struct mutex_case c;
	const int n = 5;
	mutex_init(&c.lock);
	init_completion(&c.done);
	c.counter = 0;
	c.inside = 0;
	c.overlaps = 0;
	c.iterations = 200;
	for (int i = 0; i < n; i++)
		KASSERT(start_thread(ktest_tc, mutex_worker, &c, "mtx", i));
	for (int i = 0; i < n; i++)
		wait_for_completion(&c.done);
	KEXPECT_EQ(c.counter, (long)n * c.iterations);
	KEXPECT_EQ(c.overlaps, 0);
	KEXPECT(!mutex_is_locked(&c.lock));
	KEXPECT_EQ(atomic_long_read(&c.lock.owner), 0l);
	KEXPECT(list_empty(&c.lock.wait_list));
}

static int mutex_interruptible_holder_check(void *data)
{
	auto *m = static_cast<struct mutex *>(data);
	// Held by the test: an uninterruptible sleeper with no signal waits for the unlock.
	mutex_lock(m);
	mutex_unlock(m);
	return 0;
}

KTEST(mutex, unlock_hands_to_sleeping_waiter)
{
	static struct mutex m;
	mutex_init(&m);
	mutex_lock(&m);
	KASSERT(start_thread(ktest_tc, mutex_interruptible_holder_check, &m, "mtxw", 0));
	let_others_run(4);
	// The waiter is queued: the unlock must take the slow path.
	KEXPECT(atomic_long_read(&m.owner) & MTX_WAITERS);
	mutex_unlock(&m);
	let_others_run(8);
	KEXPECT_EQ(atomic_long_read(&m.owner), 0l);
	KEXPECT(mutex_trylock(&m));
	mutex_unlock(&m);
}

struct rwsem_case {
	struct rw_semaphore sem;
	struct completion done;
	long counter;
	int readers_inside;
	int writers_inside;
	int max_readers;
	int bad;
	int iterations;
};

static int rwsem_reader(void *data)
{
	auto *c = static_cast<rwsem_case *>(data);
	for (int i = 0; i < c->iterations; i++) {
		down_read(&c->sem);
		int r = __atomic_add_fetch(&c->readers_inside, 1, __ATOMIC_RELAXED);
		if (r > c->max_readers)
			c->max_readers = r;
		if (c->writers_inside)
			c->bad++;
		long before = c->counter;
		yield();
		// No writer ran while we held it for reading.
		if (c->counter != before || c->writers_inside)
			c->bad++;
		__atomic_sub_fetch(&c->readers_inside, 1, __ATOMIC_RELAXED);
		up_read(&c->sem);
		if (i % 4 == 0)
			yield();
	}
	complete(&c->done);
	return 0;
}

static int rwsem_writer(void *data)
{
	auto *c = static_cast<rwsem_case *>(data);
	for (int i = 0; i < c->iterations; i++) {
		down_write(&c->sem);
		if (c->writers_inside++ || c->readers_inside)
			c->bad++;
		long v = c->counter;
		if (i % 2 == 0)
			yield();
		c->counter = v + 1;
		c->writers_inside--;
		up_write(&c->sem);
		yield();
	}
	complete(&c->done);
	return 0;
}

KTEST(rwsem, readers_together_writers_alone)
{
	static struct rwsem_case c;
	const int readers = 4, writers = 3;
	init_rwsem(&c.sem);
	init_completion(&c.done);
	c.counter = 0;
	c.readers_inside = 0;
	c.writers_inside = 0;
	c.max_readers = 0;
	c.bad = 0;
	c.iterations = 100;
	for (int i = 0; i < readers; i++)
		KASSERT(start_thread(ktest_tc, rwsem_reader, &c, "rd", i));
	for (int i = 0; i < writers; i++)
		KASSERT(start_thread(ktest_tc, rwsem_writer, &c, "wr", i));
	for (int i = 0; i < readers + writers; i++)
		wait_for_completion(&c.done);
	KEXPECT_EQ(c.counter, (long)writers * c.iterations);
	KEXPECT_EQ(c.bad, 0);
	// Readers did hold it at the same time.
	KEXPECT(c.max_readers > 1);
	KEXPECT_EQ(rwsem_count(&c.sem), 0l);
	KEXPECT(list_empty(&c.sem.wait_list));
}

static int downgrade_reader(void *data)
{
	auto *c = static_cast<rwsem_case *>(data);
	down_read(&c->sem);
	c->readers_inside++;
	complete(&c->done);
	return 0;
}

KTEST(rwsem, downgrade_grants_queued_readers)
{
	static struct rwsem_case c;
	init_rwsem(&c.sem);
	init_completion(&c.done);
	c.readers_inside = 0;
	down_write(&c.sem);
	for (int i = 0; i < 3; i++)
		KASSERT(start_thread(ktest_tc, downgrade_reader, &c, "dgr", i));
	let_others_run(6);
	KEXPECT_EQ(c.readers_inside, 0);
	downgrade_write(&c.sem);
	for (int i = 0; i < 3; i++)
		wait_for_completion(&c.done);
	KEXPECT_EQ(c.readers_inside, 3);
	// Our unit and the three readers' (which they never released).
	KEXPECT_EQ(rwsem_count(&c.sem), 4 * RWS_READER_UNIT);
	up_read(&c.sem);
	for (int i = 0; i < 3; i++)
		up_read(&c.sem);
	KEXPECT_EQ(rwsem_count(&c.sem), 0l);
}
