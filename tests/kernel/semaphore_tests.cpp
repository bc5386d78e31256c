// Counting semaphores and per-CPU rw-semaphores between real kernel threads: a unit handed from
// one thread to a sleeping one, a timed wait that runs out, and readers and writers of a per-CPU
// rw-semaphore that yield inside their sections so that every slow path is reached.
#include <zorvo/ktest.h>
#include <zorvo/completion.h>
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/kthread.h>
#include <zorvo/percpu-rwsem.h>
#include <zorvo/sched.h>
#include <zorvo/semaphore.h>

static DEFINE_SEMAPHORE(ktest_sem, 0);

struct sem_handover {
	struct completion done;
	int got;
};

static int sem_taker(void *data)
{
	auto *h = static_cast<sem_handover *>(data);
	down(&ktest_sem); // sleeps: no unit yet
	h->got = 1;
	complete(&h->done);
	return 0;
}

KTEST(semaphore, up_hands_a_unit_to_a_sleeper_and_timed_wait_runs_out)
{
	static struct sem_handover h;
	init_completion(&h.done);
	h.got = 0;
	KEXPECT_EQ(down_timeout(&ktest_sem, 2), -ETIME);
	struct task_struct *t = kthread_run(sem_taker, &h, "semtaker");
	KASSERT(!IS_ERR(t));
	for (int i = 0; i < 10; i++)
		yield();
	KEXPECT_EQ(h.got, 0);
	up(&ktest_sem);
	wait_for_completion(&h.done);
	KEXPECT_EQ(h.got, 1);
	KEXPECT_EQ(ktest_sem.count, 0u); // handed over, never counted
	KEXPECT_EQ(down_trylock(&ktest_sem), 1);
}

struct prw_state {
	struct percpu_rw_semaphore sem;
	struct completion done;
	int readers_inside, writers_inside, violations;
	long counter;
};
static struct prw_state prw;
static constexpr int kPrwRounds = 50;

static int prw_reader(void *)
{
	for (int i = 0; i < kPrwRounds; i++) {
		percpu_down_read(&prw.sem);
		prw.readers_inside++;
		if (prw.writers_inside)
			prw.violations++;
		yield();
		prw.readers_inside--;
		percpu_up_read(&prw.sem);
		yield();
	}
	complete(&prw.done);
	return 0;
}

static int prw_writer(void *)
{
	for (int i = 0; i < kPrwRounds; i++) {
		percpu_down_write(&prw.sem);
		if (prw.writers_inside++ || prw.readers_inside)
			prw.violations++;
		long c = prw.counter;
		yield();
		prw.counter = c + 1;
		prw.writers_inside--;
		percpu_up_write(&prw.sem);
		yield();
	}
	complete(&prw.done);
	return 0;
}

KTEST(semaphore, percpu_rwsem_readers_together_writers_alone)
{
	KASSERT(percpu_init_rwsem(&prw.sem) == 0);
	init_completion(&prw.done);
	prw.readers_inside = prw.writers_inside = prw.violations = 0;
	prw.counter = 0;
	int threads = 0;
	for (int i = 0; i < 3; i++) {
		KASSERT(!IS_ERR(kthread_run(prw_reader, nullptr, "prw_r/%d", i)));
		threads++;
	}
	for (int i = 0; i < 2; i++) {
		KASSERT(!IS_ERR(kthread_run(prw_writer, nullptr, "prw_w/%d", i)));
		threads++;
	}
	for (int i = 0; i < threads; i++)
		wait_for_completion(&prw.done);
	KEXPECT_EQ(prw.violations, 0);
	KEXPECT_EQ(prw.counter, 2L * kPrwRounds);
	KEXPECT(!percpu_is_read_locked(&prw.sem));
	percpu_free_rwsem(&prw.sem);
	KEXPECT(prw.sem.read_count == nullptr);
}
