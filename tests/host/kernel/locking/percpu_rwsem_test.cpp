// Per-CPU read-write semaphores over two simulated CPUs: fast readers touching only their CPU's
// counter, a reader unlocking on another CPU, the writer waiting for readers to drain, readers
// arriving while a writer holds it sleeping and being granted up to the first queued writer, and
// freeing twice. Sleeps run the test's hook, which plays the other tasks.
#include <zorvo/percpu-rwsem.h>
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include "fake_percpu.h"
#include "host_sched.h"
#include <vector>

namespace {

struct PercpuRwsem : testing::Test {
	struct percpu_rw_semaphore sem;
	void SetUp() override
	{
		host_sched_reset();
		nr_cpu_ids = 2;
		fake_percpu_setup(2);
		cpumask_set_cpu(1, &__cpu_possible_mask);
		ASSERT_EQ(percpu_init_rwsem(&sem), 0);
	}
	void TearDown() override
	{
		percpu_free_rwsem(&sem);
		cpumask_clear_cpu(1, &__cpu_possible_mask);
		fake_percpu_become(0);
		fake_percpu_reset();
		nr_cpu_ids = 1;
	}
	unsigned int count(unsigned int cpu) { return *per_cpu_ptr(sem.read_count, cpu); }
};

TEST_F(PercpuRwsem, FastReadersCountPerCpuAndMayUnlockElsewhere)
{
	percpu_down_read(&sem);
	fake_percpu_become(1);
	EXPECT_TRUE(percpu_down_read_trylock(&sem));
	EXPECT_EQ(count(0), 1u);
	EXPECT_EQ(count(1), 1u);
	EXPECT_TRUE(percpu_is_read_locked(&sem));
	// Both leave on CPU 1: CPU 0's counter stays 1, CPU 1's wraps; the sum is what counts.
	percpu_up_read(&sem);
	percpu_up_read(&sem);
	EXPECT_EQ(count(1), ~0u);
	EXPECT_FALSE(percpu_is_read_locked(&sem));
	EXPECT_TRUE(rcu_sync_is_idle(&sem.rss));
	// A writer finds no reader inside and takes the semaphore without sleeping.
	percpu_down_write(&sem);
	EXPECT_EQ(atomic_read(&sem.block), 1);
	EXPECT_FALSE(rcu_sync_is_idle(&sem.rss));
	EXPECT_FALSE(percpu_down_read_trylock(&sem));
	EXPECT_EQ(count(0) + count(1), 0u); // the failed attempt undid its increment
	percpu_up_write(&sem);
	EXPECT_EQ(atomic_read(&sem.block), 0);
	EXPECT_TRUE(rcu_sync_is_idle(&sem.rss));
	EXPECT_EQ(host_schedule_calls, 0);
}

TEST_F(PercpuRwsem, WriterWaitsUntilTheLastReaderLeaves)
{
	struct task_struct *w = host_task_new();
	percpu_down_read(&sem); // a reader inside, on the fast path
	host_set_current(w);
	int sleeps = 0;
	host_on_schedule = [&](long t) {
		++sleeps;
		EXPECT_EQ(sem.writer.task, w);
		EXPECT_EQ(atomic_read(&sem.block), 1);
		// The reader leaves on the slow path and must wake the writer.
		percpu_up_read(&sem);
		EXPECT_EQ(host_woken.size(), 1u);
		return t;
	};
	percpu_down_write(&sem);
	EXPECT_EQ(sleeps, 1);
	EXPECT_EQ(sem.writer.task, nullptr);
	EXPECT_EQ(count(0) + count(1), 0u);
	percpu_up_write(&sem);
}

TEST_F(PercpuRwsem, UnlockGrantsQueuedReadersUpToTheFirstWriter)
{
	struct task_struct *wr = host_task_new(), *r1 = host_task_new(), *r2 = host_task_new(),
	                   *w2 = host_task_new();
	host_set_current(wr);
	percpu_down_write(&sem);

	// r1, r2 and then w2 arrive while wr holds the semaphore; each sleep lets the next one come.
	// When w2 sleeps, wr unlocks; later the two readers leave while w2 waits for them.
	int step = 0;
	host_on_schedule = [&](long t) {
		switch (step++) {
		case 0:
			EXPECT_EQ(current, r1);
			host_set_current(r2);
			percpu_down_read(&sem);
			host_set_current(r1);
			break;
		case 1:
			EXPECT_EQ(current, r2);
			host_set_current(w2);
			percpu_down_write(&sem);
			host_set_current(r2);
			break;
		case 2:
			EXPECT_EQ(current, w2);
			host_set_current(wr);
			percpu_up_write(&sem);
			// One walk: both readers granted (counted by the waker), then w2's claim ends it.
			EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{r1, r2, w2}));
			EXPECT_TRUE(list_empty(&sem.waiters.head));
			EXPECT_EQ(atomic_read(&sem.block), 1);
			EXPECT_EQ(count(0) + count(1), 2u);
			EXPECT_FALSE(rcu_sync_is_idle(&sem.rss)); // w2 is still a writer inside
			host_set_current(w2);
			break;
		case 3:
			// w2 waits for the granted readers to drain; they leave on the slow path.
			EXPECT_EQ(current, w2);
			percpu_up_read(&sem);
			percpu_up_read(&sem);
			break;
		default:
			ADD_FAILURE() << "unexpected sleep";
		}
		return t;
	};
	host_set_current(r1);
	percpu_down_read(&sem);
	EXPECT_EQ(step, 4);
	host_set_current(w2);
	percpu_up_write(&sem);
	EXPECT_TRUE(rcu_sync_is_idle(&sem.rss));
	EXPECT_EQ(atomic_read(&sem.block), 0);
	EXPECT_EQ(count(0) + count(1), 0u);
}

TEST_F(PercpuRwsem, FailedGrantStopsTheWalk)
{
	// A writer queued while another task snatched block: the unlock's walk wakes nobody.
	struct task_struct *wr = host_task_new(), *w2 = host_task_new();
	host_set_current(wr);
	percpu_down_write(&sem);
	int step = 0;
	host_on_schedule = [&](long t) {
		if (step++ == 0) {
			host_set_current(wr);
			atomic_set_release(&sem.block, 0);
			atomic_set(&sem.block, 1); // a third writer claims between release and wake-up
			__wake_up(&sem.waiters, TS_NORMAL, 1, &sem);
			EXPECT_TRUE(host_woken.empty());
			EXPECT_FALSE(list_empty(&sem.waiters.head));
			atomic_set(&sem.block, 0); // that writer leaves: now the walk grants w2
			__wake_up(&sem.waiters, TS_NORMAL, 1, &sem);
			EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{w2}));
			rcu_sync_exit(&sem.rss); // wr's exit
			host_set_current(w2);
		}
		return t;
	};
	host_set_current(w2);
	percpu_down_write(&sem);
	EXPECT_EQ(step, 1);
	EXPECT_EQ(atomic_read(&sem.block), 1);
	percpu_up_write(&sem);
	EXPECT_TRUE(rcu_sync_is_idle(&sem.rss));
}

TEST_F(PercpuRwsem, FreeTwiceAndOnAZeroedSemaphoreIsHarmless)
{
	percpu_free_rwsem(&sem);
	EXPECT_EQ(sem.read_count, nullptr);
	percpu_free_rwsem(&sem);
	struct percpu_rw_semaphore zero = {};
	percpu_free_rwsem(&zero);
	EXPECT_EQ(zero.read_count, nullptr);
}

} // namespace
