// The fair class with real kernel threads on one CPU: CPU-bound threads that give up the processor
// only by yield() share it equally at equal weight, and in the ratio of their weights at different
// nice levels. Shares are counted in rounds of equal work, taken at the moment the first thread
// has done its fixed number of rounds.
#include <zorvo/compiler.h>
#include <zorvo/kthread.h>
#include <zorvo/ktest.h>
#include <zorvo/printk.h>
#include <zorvo/sched.h>

#include "../../kernel/sched/sched.h"

namespace {

constexpr int kMaxThreads = 8;

struct share_run {
	int rounds;                     // rounds the leading thread does before everyone stops counting
	int stop;                       // set by the first thread to reach rounds
	int count[kMaxThreads];         // rounds done by each thread while counting
	u64 runtime[kMaxThreads];       // each thread's run time when counting stopped
};

struct share_arg {
	struct share_run *run;
	int index;
};

/* A fixed amount of work the compiler cannot drop. */
static void burn(void)
{
	for (int i = 0; i < 500; i++)
		barrier();
}

static int share_thread(void *data)
{
	struct share_arg *arg = (struct share_arg *)data;
	struct share_run *run = arg->run;

	while (!kthread_should_stop()) {
		if (!READ_ONCE(run->stop)) {
			burn();
			if (++run->count[arg->index] >= run->rounds) {
				WRITE_ONCE(run->stop, 1);
				// Every other thread is off the CPU now: their counts are final.
			}
			run->runtime[arg->index] = current->se.sum_exec_runtime;
		}
		yield();
	}
	return arg->index;
}

/* Run one thread per nice value until the first has done rounds; fill run's counts. */
static bool run_shares(struct ktest_case *ktest_tc, struct share_run *run, const int *nice, int n)
{
	struct share_arg args[kMaxThreads];
	struct task_struct *tasks[kMaxThreads];

	for (int i = 0; i < n; i++) {
		args[i] = {run, i};
		tasks[i] = kthread_create(share_thread, &args[i], "ktest_fair/%d", i);
		if (IS_ERR(tasks[i])) {
			KEXPECT(!IS_ERR(tasks[i]));
			for (int j = 0; j < i; j++)
				kthread_stop(tasks[j]);
			return false;
		}
		set_user_nice(tasks[i], nice[i]);
	}
	for (int i = 0; i < n; i++)
		wake_up_process(tasks[i]);
	while (!READ_ONCE(run->stop))
		yield();
	for (int i = 0; i < n; i++)
		KEXPECT_EQ(kthread_stop(tasks[i]), i);
	for (int i = 0; i < n; i++)
		pr_info("ktest: sched_fair: thread %d nice %d: %d rounds, %llu ns\n", i, nice[i], run->count[i],
		        (unsigned long long)run->runtime[i]);
	return true;
}

/* |a - b| <= percent% of b */
static bool within(long a, long b, long percent)
{
	long d = a > b ? a - b : b - a;

	return d * 100 <= b * percent;
}

} // namespace

KTEST(sched_fair, equal_weights_share_equally)
{
	static const int nice[4] = {0, 0, 0, 0};
	struct share_run run = {};

	run.rounds = 400;
	KASSERT(run_shares(ktest_tc, &run, nice, 4));
	for (int i = 0; i < 4; i++) {
		KEXPECT(run.count[i] > 0);
		KEXPECT(within(run.count[i], run.rounds, 5));
	}
}

KTEST(sched_fair, nice_levels_share_by_weight)
{
	// Weights 1024 (nice 0), 335 (nice 5) and 3121 (nice -5).
	static const int nice[3] = {0, 5, -5};
	static const long weight[3] = {1024, 335, 3121};
	struct share_run run = {};

	run.rounds = 600;
	KASSERT(run_shares(ktest_tc, &run, nice, 3));
	// The heaviest thread leads; the others get rounds in proportion to their weight.
	KEXPECT(run.count[2] >= run.count[0] && run.count[0] >= run.count[1]);
	for (int i = 0; i < 2; i++)
		KEXPECT(within(run.count[i] * weight[2], run.count[2] * weight[i], 10));
}
