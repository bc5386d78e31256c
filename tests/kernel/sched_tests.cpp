// In-kernel tests of the scheduler core: the class order as laid out by the linker, a sleeper that
// is never picked until woken, wake-ups that find the sleeper still queued, and the report of
// scheduling while atomic after which the system goes on.
#include <zorvo/ktest.h>
#include <zorvo/kthread.h>
#include <zorvo/panic.h>
#include <zorvo/preempt.h>
#include <zorvo/sched.h>
#include "../../kernel/sched/sched.h"

KTEST(sched, classes_walk_highest_to_lowest)
{
	const struct sched_class *want[] = {&stop_sched_class, &dl_sched_class, &rt_sched_class,
	                                    &fair_sched_class, &idle_sched_class};
	const struct sched_class *klass;
	unsigned int i = 0;
	for_each_class(klass) {
		KASSERT(i < ARRAY_SIZE(want));
		KEXPECT(klass == want[i]);
		i++;
	}
	KEXPECT_EQ(i, ARRAY_SIZE(want));
	KEXPECT(sched_class_above(&fair_sched_class, &idle_sched_class));
	KEXPECT(!sched_class_above(&idle_sched_class, &fair_sched_class));
}

namespace {

struct sleeper {
	int runs;    // passes of the loop below, each one a time the task was picked
	bool asleep; // set just before each sleep
};

int sleeper_fn(void *arg)
{
	struct sleeper *s = (struct sleeper *)arg;
	while (!kthread_should_stop()) {
		WRITE_ONCE(s->runs, s->runs + 1);
		set_current_state(TS_UNINTERRUPTIBLE);
		WRITE_ONCE(s->asleep, true);
		if (!kthread_should_stop())
			schedule();
		__set_current_state(TS_RUNNING);
	}
	return 0;
}

} // namespace

KTEST(sched, uninterruptible_sleeper_not_picked_until_woken)
{
	static struct sleeper s;
	s = {};
	struct task_struct *t = kthread_run(sleeper_fn, &s, "ktest-sleeper");
	KASSERT(!IS_ERR(t));

	// Let it run once and go to sleep.
	for (int i = 0; i < 100 && !READ_ONCE(s.asleep); i++)
		yield();
	KASSERT(READ_ONCE(s.asleep));
	int runs = READ_ONCE(s.runs);
	u64 switches = t->nvcsw;

	// However often this task gives the CPU away, the sleeper is not picked.
	for (int i = 0; i < 200; i++)
		yield();
	KEXPECT_EQ(READ_ONCE(s.runs), runs);
	KEXPECT_EQ(READ_ONCE(t->__state), (unsigned int)TS_UNINTERRUPTIBLE);
	KEXPECT_EQ(t->on_rq, 0);
	// An interruptible-only wake-up does not match an uninterruptible sleep.
	KEXPECT_EQ(wake_up_state(t, TS_INTERRUPTIBLE), 0);
	for (int i = 0; i < 20; i++)
		yield();
	KEXPECT_EQ(READ_ONCE(s.runs), runs);

	// Woken, it runs again (and sleeps again), having counted one voluntary switch.
	WRITE_ONCE(s.asleep, false);
	KEXPECT_EQ(wake_up_process(t), 1);
	for (int i = 0; i < 100 && !READ_ONCE(s.asleep); i++)
		yield();
	KEXPECT(READ_ONCE(s.asleep));
	KEXPECT_EQ(READ_ONCE(s.runs), runs + 1);
	KEXPECT(t->nvcsw > switches);
	KEXPECT_EQ(kthread_stop(t), 0);
}

namespace {

struct queued_waker {
	int phase;
};

// Gives the CPU away as a preemption point does, which leaves the task queued whatever its state.
void give_cpu_away_preempted(void)
{
	set_tsk_need_resched(current);
	set_preempt_need_resched();
	cond_resched();
}

// Sets its sleep state, lets the test wake it while it is still queued, then calls schedule:
// the wake-up must have made it runnable again, so schedule does not dequeue it.
int queued_fn(void *arg)
{
	struct queued_waker *q = (struct queued_waker *)arg;
	set_current_state(TS_INTERRUPTIBLE);
	WRITE_ONCE(q->phase, 1);
	// Give the CPU away without sleeping: still queued, state still TS_INTERRUPTIBLE.
	while (READ_ONCE(q->phase) == 1)
		give_cpu_away_preempted();
	schedule();
	WRITE_ONCE(q->phase, 3);
	return 0;
}

} // namespace

KTEST(sched, wakeup_of_still_queued_task_only_restores_its_state)
{
	static struct queued_waker q;
	q = {};
	struct task_struct *t = kthread_run(queued_fn, &q, "ktest-queued");
	KASSERT(!IS_ERR(t));
	get_task_struct(t);
	for (int i = 0; i < 100 && READ_ONCE(q.phase) != 1; i++)
		yield();
	KASSERT(READ_ONCE(q.phase) == 1);
	KEXPECT_EQ(t->on_rq, ON_RQ_QUEUED);
	unsigned int cpu = task_cpu(t);
	KEXPECT_EQ(wake_up_process(t), 1);
	KEXPECT_EQ(READ_ONCE(t->__state), (unsigned int)TS_RUNNING);
	KEXPECT_EQ(t->on_rq, ON_RQ_QUEUED);
	KEXPECT_EQ(task_cpu(t), cpu);
	WRITE_ONCE(q.phase, 2);
	for (int i = 0; i < 100 && READ_ONCE(q.phase) != 3; i++)
		yield();
	KEXPECT_EQ(READ_ONCE(q.phase), 3);
	put_task_struct(t);
}

// Scheduling with bottom halves disabled: the report names the task, the count's nesting is
// cleared, the warning taint is set, and the caller goes on.
// A suite of its own: its report is a "BUG:" line, which only its boot scenario allows.
KTEST(sched_atomic, scheduling_while_atomic_reports_and_goes_on)
{
	preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	printk(KERN_INFO "ktest: scheduling while atomic\n");
	schedule();
	KEXPECT_EQ(preempt_count(), 0);
	KEXPECT(test_taint(TAINT_WARN));
	printk(KERN_INFO "ktest: scheduling while atomic returned\n");
}
