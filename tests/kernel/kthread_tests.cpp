// Kernel threads on the running scheduler: creation leaves the thread asleep until its creator
// wakes it, binding, parking and unparking, stopping with the thread's result (or -EINTR when it
// never ran), the whole name kept beside the cut task name, and reaping: a thousand threads come
// and go and give back every page and slab they took.
#include <zorvo/completion.h>
#include <zorvo/cpumask.h>
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/ktest.h>
#include <zorvo/kthread.h>
#include <zorvo/sched.h>
#include <zorvo/sched/task.h>
#include <zorvo/string.h>
#include <zorvo/vmalloc.h>
#include <zorvo/vmstat.h>
#include "mm_test_util.h"

struct kt_state {
	struct completion started;
	struct completion resumed;
	int runs;   /* times the thread function was entered */
	int parks;  /* times it came back from kthread_parkme */
	int result; /* what it returns when stopped */
};

static void kt_init(struct kt_state *st, int result)
{
	init_completion(&st->started);
	init_completion(&st->resumed);
	st->runs = 0;
	st->parks = 0;
	st->result = result;
}

/* Sleeps until asked to stop; parks when asked and reports each return from parking. */
static int kt_sleeper(void *arg)
{
	struct kt_state *st = (struct kt_state *)arg;

	st->runs++;
	complete(&st->started);
	for (;;) {
		if (kthread_should_park()) {
			kthread_parkme();
			st->parks++;
			complete(&st->resumed);
		}
		set_current_state(TS_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		if (!kthread_should_park())
			schedule();
		__set_current_state(TS_RUNNING);
	}
	__set_current_state(TS_RUNNING);
	return st->result;
}

/* Returns at once: the thread ends on its own, before anyone stops it. */
static int kt_returns(void *arg)
{
	struct kt_state *st = (struct kt_state *)arg;

	st->runs++;
	complete(&st->started);
	return st->result;
}

KTEST(kthread, created_asleep_then_stopped_with_result)
{
	struct kt_state st;
	kt_init(&st, 42);

	struct task_struct *p = kthread_create(kt_sleeper, &st, "ktest-%d", 7);
	KASSERT(!IS_ERR(p));
	KEXPECT(!strcmp(p->comm, "ktest-7"));
	KEXPECT(p->flags & TF_KERNEL_THREAD);
	KEXPECT(task_pid_nr(p) > 2);
	/* Created threads sleep uninterruptibly until their creator wakes them. */
	KEXPECT_EQ(READ_ONCE(p->__state), (unsigned int)TS_UNINTERRUPTIBLE);
	KEXPECT_EQ(st.runs, 0);

	KEXPECT(wake_up_process(p));
	wait_for_completion(&st.started);
	KEXPECT_EQ(st.runs, 1);
	KEXPECT_EQ(kthread_stop(p), 42);
}

KTEST(kthread, stopped_before_waking_never_runs)
{
	struct kt_state st;
	kt_init(&st, 5);

	struct task_struct *p = kthread_create(kt_sleeper, &st, "ktest-unwoken");
	KASSERT(!IS_ERR(p));
	KEXPECT_EQ(kthread_stop(p), -EINTR);
	KEXPECT_EQ(st.runs, 0);
}

KTEST(kthread, returned_thread_result_reaches_kthread_stop)
{
	struct kt_state st;
	kt_init(&st, -17);

	struct task_struct *p = kthread_create(kt_returns, &st, "ktest-returns");
	KASSERT(!IS_ERR(p));
	/* The reference keeps the record for kthread_stop after the thread is gone. */
	get_task_struct(p);
	wake_up_process(p);
	wait_for_completion(&st.started);
	KEXPECT_EQ(kthread_stop_put(p), -17);
}

KTEST(kthread, park_unpark_and_stop_while_parked)
{
	struct kt_state st;
	kt_init(&st, 99);

	struct task_struct *p = kthread_run(kt_sleeper, &st, "ktest-park");
	KASSERT(!IS_ERR(p));
	wait_for_completion(&st.started);

	KEXPECT_EQ(kthread_park(p), 0);
	KEXPECT_EQ(READ_ONCE(p->__state), (unsigned int)TS_PARKED);
	/* A plain wake-up does not end parking: only kthread_unpark does. */
	KEXPECT(!wake_up_process(p));
	KEXPECT_EQ(READ_ONCE(p->__state), (unsigned int)TS_PARKED);
	KEXPECT_EQ(st.parks, 0);

	kthread_unpark(p);
	wait_for_completion(&st.resumed);
	KEXPECT_EQ(st.parks, 1);
	/* Unparking a thread that is not parked changes nothing. */
	kthread_unpark(p);

	reinit_completion(&st.resumed);
	KEXPECT_EQ(kthread_park(p), 0);
	/* The stop unparks it; it comes back from kthread_parkme and sees the stop. */
	KEXPECT_EQ(kthread_stop(p), 99);
	KEXPECT_EQ(st.parks, 2);
	KEXPECT_EQ(st.runs, 1);
}

KTEST(kthread, bound_and_per_cpu_threads)
{
	struct kt_state st;
	kt_init(&st, 0);

	struct task_struct *p = kthread_create(kt_sleeper, &st, "ktest-bound");
	KASSERT(!IS_ERR(p));
	KEXPECT(!(p->flags & TF_NO_AFFINITY_CHANGE));
	kthread_bind(p, 0);
	KEXPECT(p->flags & TF_NO_AFFINITY_CHANGE);
	KEXPECT(cpumask_equal(p->cpus_ptr, cpumask_of(0)));
	KEXPECT(!kthread_is_per_cpu(p));
	KEXPECT_EQ(kthread_stop(p), -EINTR);

	kt_init(&st, 3);
	struct task_struct *q = kthread_create_on_cpu(kt_sleeper, &st, 0, "ktest-cpu/%u");
	KASSERT(!IS_ERR(q));
	KEXPECT(!strcmp(q->comm, "ktest-cpu/0"));
	KEXPECT(cpumask_equal(q->cpus_ptr, cpumask_of(0)));
	kthread_set_per_cpu(q, 0);
	KEXPECT(kthread_is_per_cpu(q));
	wake_up_process(q);
	wait_for_completion(&st.started);
	/* Unparking a per-CPU thread binds it to its CPU again. */
	KEXPECT_EQ(kthread_park(q), 0);
	kthread_unpark(q);
	wait_for_completion(&st.resumed);
	KEXPECT(cpumask_equal(q->cpus_ptr, cpumask_of(0)));
	kthread_set_per_cpu(q, -1);
	KEXPECT(!kthread_is_per_cpu(q));
	KEXPECT_EQ(kthread_stop(q), 3);
}

KTEST(kthread, long_name_kept_whole)
{
	struct kt_state st;
	kt_init(&st, 0);
	char buf[40];

	struct task_struct *p = kthread_create(kt_sleeper, &st, "ktest-%s", "a-rather-long-thread-name");
	KASSERT(!IS_ERR(p));
	/* The task name keeps TASK_COMM_LEN - 1 characters. */
	KEXPECT(!strcmp(p->comm, "ktest-a-rather-"));
	memset(buf, 'x', sizeof(buf));
	get_kthread_comm(buf, sizeof(buf), p);
	KEXPECT(!strcmp(buf, "ktest-a-rather-long-thread-name"));
	KEXPECT_EQ(buf[sizeof(buf) - 1], 0);
	KEXPECT_EQ(kthread_stop(p), -EINTR);
}

/* Runs n threads in batches of up to 10 alive together, half stopped and half returning. */
static bool kt_churn(int n)
{
	struct kt_state st[10];
	struct task_struct *p[10];

	for (int done = 0; done < n; done += 10) {
		for (int i = 0; i < 10; i++) {
			kt_init(&st[i], i);
			p[i] = kthread_create(i & 1 ? kt_returns : kt_sleeper, &st[i], "ktest-churn/%d", i);
			if (IS_ERR(p[i]))
				return false;
			get_task_struct(p[i]);
			wake_up_process(p[i]);
		}
		for (int i = 0; i < 10; i++) {
			wait_for_completion(&st[i].started);
			if (kthread_stop_put(p[i]) != i)
				return false;
		}
	}
	return true;
}

KTEST(kthread, thousand_threads_are_reaped)
{
	/*
	 * A first round of the same size fills the per-CPU page lists, the slab partial lists, the
	 * stack cache and the process-ID tree; freed stacks' address ranges are purged before each
	 * count, since the allocator releases them lazily.
	 */
	KASSERT(kt_churn(1000));
	reclaim_and_purge_vmap_areas();
	int threads = thread_count;
	unsigned long pages = free_and_cached();
	unsigned long slab = global_node_page_state(NR_SLAB_UNRECLAIMABLE_B);

	/*
	 * Which slab a freed object lands in depends on the order the threads ran, and timers and
	 * interrupt work now allocate beside the test, so a round may end a few pages off; a leak of
	 * even one object a thread is a thousand objects a round, and only grows with every round.
	 */
	const long slack = 8;
	auto off = [&]() {
		long dp = (long)pages - (long)free_and_cached();
		long ds = (long)global_node_page_state(NR_SLAB_UNRECLAIMABLE_B) - (long)slab;
		dp = dp < 0 ? -dp : dp;
		ds = ds < 0 ? -ds : ds;
		return dp > ds ? dp : ds;
	};
	for (int round = 0; round < 3; round++) {
		KASSERT(kt_churn(1000));
		reclaim_and_purge_vmap_areas();
		if (off() == 0)
			break;
	}

	KEXPECT_EQ(thread_count, threads);
	long left = off();
	KEXPECT(left <= slack);
	if (left > slack)
		pr_info("ktest: kthread: %lu free pages and %lu slab pages after, %lu and %lu before\n",
			free_and_cached(), (unsigned long)global_node_page_state(NR_SLAB_UNRECLAIMABLE_B),
			pages, slab);
}

/* ---- A fault in a kernel thread ------------------------------------------------------------- */

extern "C" noinline int ktest_kthread_oops_fn(void *);

extern "C" noinline int ktest_kthread_oops_fn(void *)
{
	volatile int *p = nullptr;

	return *p;
}

/* The oops report names the thread it happened in: its name and process ID. */
KTEST_CRASH(kthread_oops)
{
	struct task_struct *p = kthread_run(ktest_kthread_oops_fn, nullptr, "ktest-oops");

	KASSERT(!IS_ERR(p));
	pr_info("ktest: kthread_oops thread PID %d\n", task_pid_nr(p));
	/* Give it the CPU: its oops panics (panic_on_oops), so this should never return. */
	for (int i = 0; i < 100; i++)
		yield();
	kthread_stop(p);
}
