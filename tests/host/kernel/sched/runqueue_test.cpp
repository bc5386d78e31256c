// Runqueue primitives over a recording scheduling class: the runqueue clock (backwards reads,
// skip requests and their promotion, the load-tracking clock), run-delay bookkeeping around
// enqueue and dequeue, the migrating mark, load weights, priorities and reset-on-fork, and the
// runqueue lock retry of a task that is being moved between CPUs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// The C library's signal count under the same name as the kernel's own: the kernel's wins here.
#undef _NSIG
#include "../../../../kernel/sched/sched.h"

DEFINE_PER_CPU_ALIGNED(struct pcpu_hot, pcpu_hot);

namespace {
u64 clock_now;
} // namespace

extern "C" u64 sched_clock_cpu(int) { return clock_now; }
extern "C" {
unsigned int sysctl_sched_base_slice = 700000;
}

namespace {

// What the recording class saw on its last calls.
struct Seen {
	int enqueue_flags = -1, dequeue_flags = -1, on_rq_at_dequeue = -1;
	struct rq *reweight_rq = nullptr;
	unsigned long reweight_weight = 0;
} seen;

void rec_enqueue(struct rq *, struct task_struct *, int flags) { seen.enqueue_flags = flags; }
bool rec_dequeue(struct rq *, struct task_struct *p, int flags)
{
	seen.dequeue_flags = flags;
	seen.on_rq_at_dequeue = p->on_rq;
	return true;
}
void rec_reweight(struct rq *rq, struct task_struct *, const struct load_weight *lw)
{
	seen.reweight_rq = rq;
	seen.reweight_weight = lw->weight;
}

struct sched_class rec_class = [] {
	struct sched_class c {};
	c.enqueue_task = rec_enqueue;
	c.dequeue_task = rec_dequeue;
	return c;
}();
struct sched_class rec_class_reweight = [] {
	struct sched_class c = rec_class;
	c.reweight_task = rec_reweight;
	return c;
}();

struct Fixture : ::testing::Test {
	struct rq *rq = cpu_rq(0);
	std::unique_ptr<struct task_struct> task = std::make_unique<struct task_struct>();
	std::unique_ptr<struct task_struct> idle = std::make_unique<struct task_struct>();
	struct task_struct *p = task.get();

	void SetUp() override
	{
		*rq = {};
		raw_spin_lock_init(&rq->__lock);
		rq->cpu = 0;
		rq->cpu_capacity = SCHED_CAPACITY_SCALE;
		idle->flags = TF_IDLE_TASK;
		rq->curr = p;
		rq->idle = idle.get();
		p->sched_class = &rec_class;
		p->static_prio = 120;
		raw_spin_lock_init(&p->pi_lock);
		seen = Seen{};
		clock_now = 0;
	}
};

using RunqueueClock = Fixture;

TEST_F(RunqueueClock, AdvancesTogetherAndNeverBackwards)
{
	raw_spin_rq_lock(rq);
	clock_now = 1000;
	update_rq_clock(rq);
	EXPECT_EQ(rq->clock, 1000u);
	EXPECT_EQ(rq->clock_task, 1000u);
	EXPECT_EQ(rq->clock_pelt, 1000u);

	// A scheduler clock behind the runqueue clock changes none of the four clocks.
	clock_now = 400;
	rq->clock_idle = 77;
	update_rq_clock(rq);
	EXPECT_EQ(rq->clock, 1000u);
	EXPECT_EQ(rq->clock_task, 1000u);
	EXPECT_EQ(rq->clock_pelt, 1000u);
	EXPECT_EQ(rq->clock_idle, 77u);

	// The load-tracking clock runs at the CPU's capacity.
	rq->cpu_capacity = SCHED_CAPACITY_SCALE / 2;
	clock_now = 3000;
	update_rq_clock(rq);
	EXPECT_EQ(rq->clock_task, 3000u);
	EXPECT_EQ(rq->clock_pelt, 2000u);

	// While the idle task runs it is synchronised with the task clock instead.
	rq->curr = rq->idle;
	rq->lost_idle_time = 100;
	clock_now = 5000;
	update_rq_clock(rq);
	EXPECT_EQ(rq->clock_pelt, 5000u);
	EXPECT_EQ(rq->clock_idle, 5000u);
	EXPECT_EQ(rq->clock_pelt_idle, 4900u);
	raw_spin_rq_unlock(rq);
}

TEST_F(RunqueueClock, SkipRequestIsPromotedForOneScheduleThenDropped)
{
	struct Case {
		const char *what;
		u32 flags_before;
		bool updates;
	} cases[] = {
		{"no request: the clock is read", 0, true},
		{"a request becomes active and skips this update", RQ_CLOCK_SKIP_REQ, false},
		{"an active skip left over is shifted out: the clock is read", RQ_CLOCK_SKIP_ACT, true},
		{"updated flag alone: the clock is read", RQ_CLOCK_UPDATED, true},
	};
	raw_spin_rq_lock(rq);
	for (const Case &c : cases) {
		rq->clock = 0;
		rq->clock_update_flags = c.flags_before;
		clock_now = 500;
		schedule_update_rq_clock(rq);
		EXPECT_EQ(rq->clock, c.updates ? 500u : 0u) << c.what;
		EXPECT_EQ(rq->clock_update_flags, (u32)RQ_CLOCK_UPDATED) << c.what;
	}
	// An active skip stops a plain update too.
	rq->clock = 0;
	rq->clock_update_flags = RQ_CLOCK_SKIP_ACT;
	update_rq_clock(rq);
	EXPECT_EQ(rq->clock, 0u);
	raw_spin_rq_unlock(rq);
}

using QueuePrimitives = Fixture;

TEST_F(QueuePrimitives, RunDelayIntervalAroundEnqueueAndDequeue)
{
	raw_spin_rq_lock(rq);
	clock_now = 100;
	enqueue_task(rq, p, 0);
	EXPECT_EQ(p->sched_info.last_queued, 100u);
	clock_now = 250;
	EXPECT_TRUE(dequeue_task(rq, p, DQ_SLEEP));
	EXPECT_EQ(p->sched_info.run_delay, 150u);
	EXPECT_EQ(p->sched_info.last_queued, 0u);

	// A save/restore pair around an attribute change neither ends nor restarts the interval.
	clock_now = 300;
	enqueue_task(rq, p, 0);
	clock_now = 400;
	dequeue_task(rq, p, DQ_SAVE);
	EXPECT_EQ(p->sched_info.run_delay, 150u);
	EXPECT_EQ(p->sched_info.last_queued, 300u);
	p->sched_info.last_queued = 0;
	enqueue_task(rq, p, EQ_RESTORE);
	EXPECT_EQ(p->sched_info.last_queued, 0u);

	// NOCLOCK: the caller's clock is used as it is.
	clock_now = 900;
	enqueue_task(rq, p, EQ_NOCLOCK);
	EXPECT_EQ(p->sched_info.last_queued, 400u);
	raw_spin_rq_unlock(rq);
}

TEST_F(QueuePrimitives, MigratingMarkAroundActivateAndDeactivate)
{
	raw_spin_rq_lock(rq);
	deactivate_task(rq, p, DQ_NOCLOCK);
	// The mark is up before the class sees the dequeue.
	EXPECT_EQ(seen.on_rq_at_dequeue, ON_RQ_MIGRATING);
	EXPECT_EQ(p->on_rq, ON_RQ_MIGRATING);
	activate_task(rq, p, EQ_NOCLOCK);
	EXPECT_TRUE(seen.enqueue_flags & EQ_MIGRATED);
	EXPECT_EQ(p->on_rq, ON_RQ_QUEUED);
	EXPECT_TRUE(sched_task_on_rq(p));
	// A plain activation does not claim a migration.
	p->on_rq = 0;
	activate_task(rq, p, EQ_NOCLOCK);
	EXPECT_FALSE(seen.enqueue_flags & EQ_MIGRATED);
	raw_spin_rq_unlock(rq);
}

using Weights = Fixture;

TEST_F(Weights, ByNiceAndPolicy)
{
	struct Case {
		unsigned int policy;
		int nice;
		unsigned long weight;
		u32 inv_weight;
	} cases[] = {
		{SCHED_NORMAL, -20, 88761, 48388},
		{SCHED_NORMAL, 0, 1024, 4194304},
		{SCHED_BATCH, 5, 335, 12820798},
		{SCHED_NORMAL, 19, 15, 286331153},
		{SCHED_IDLE, -20, 3, 0x55555555},
		{SCHED_IDLE, 19, 3, 0x55555555},
	};
	for (const Case &c : cases) {
		p->policy = c.policy;
		p->static_prio = NICE_TO_PRIO(c.nice);
		set_load_weight(p, false);
		EXPECT_EQ(p->se.load.weight, c.weight << 10) << c.policy << "/" << c.nice;
		EXPECT_EQ(p->se.load.inv_weight, c.inv_weight) << c.policy << "/" << c.nice;
	}
	// With update_load and a class that reweights, the class gets the weight and the runqueue.
	p->sched_class = &rec_class_reweight;
	p->policy = SCHED_NORMAL;
	p->static_prio = NICE_TO_PRIO(-5);
	p->se.load.weight = 0;
	set_load_weight(p, true);
	EXPECT_EQ(seen.reweight_rq, rq);
	EXPECT_EQ(seen.reweight_weight, 3121UL << 10);
	EXPECT_EQ(p->se.load.weight, 0u);
}

TEST_F(Weights, PrioritiesAndResetOnFork)
{
	EXPECT_EQ(__normal_prio(SCHED_DEADLINE, 0, 120), -1);
	EXPECT_EQ(__normal_prio(SCHED_FIFO, 1, 120), 98);
	EXPECT_EQ(__normal_prio(SCHED_RR, 99, 120), 0);
	EXPECT_EQ(__normal_prio(SCHED_NORMAL, 50, 125), 125);
	EXPECT_EQ(__normal_prio(SCHED_IDLE, 0, 139), 139);

	struct Case {
		const char *what;
		unsigned int policy;
		int nice;
		unsigned int rt_priority;
		bool reset;
		unsigned int want_policy;
		int want_static;
	} cases[] = {
		{"a FIFO child starts as a normal nice-0 task", SCHED_FIFO, 0, 50, true, SCHED_NORMAL, 120},
		{"a deadline child too", SCHED_DEADLINE, 0, 0, true, SCHED_NORMAL, 120},
		{"negative nice is dropped", SCHED_NORMAL, -5, 0, true, SCHED_NORMAL, 120},
		{"positive nice is kept", SCHED_NORMAL, 5, 0, true, SCHED_NORMAL, 125},
		{"without the flag nothing changes", SCHED_NORMAL, -5, 0, false, SCHED_NORMAL, 115},
	};
	for (const Case &c : cases) {
		p->policy = c.policy;
		p->static_prio = NICE_TO_PRIO(c.nice);
		p->rt_priority = c.rt_priority;
		p->prio = p->normal_prio = 7;
		p->sched_reset_on_fork = c.reset;
		p->se.custom_slice = 1;
		sched_fork_reset_policy(p);
		EXPECT_EQ(p->policy, c.want_policy) << c.what;
		EXPECT_EQ(p->static_prio, c.want_static) << c.what;
		EXPECT_EQ(p->sched_reset_on_fork, 0u) << c.what;
		if (c.reset) {
			EXPECT_EQ(p->prio, c.want_static) << c.what;
			EXPECT_EQ(p->normal_prio, c.want_static) << c.what;
			EXPECT_EQ(p->rt_priority, c.policy == SCHED_FIFO ? 0u : c.rt_priority) << c.what;
			EXPECT_EQ(p->se.load.weight, (unsigned long)nice_weight_table[c.want_static - 100] << 10) << c.what;
			EXPECT_EQ(p->se.custom_slice, 0) << c.what;
			EXPECT_EQ(p->se.slice, 700000u) << c.what;
		} else {
			EXPECT_EQ(p->prio, 7) << c.what;
		}
	}

	// A boosted task keeps its boost; an unboosted one follows its new nice value.
	p->policy = SCHED_NORMAL;
	p->static_prio = 130;
	p->prio = 50;
	EXPECT_EQ(effective_prio(p), 50);
	EXPECT_EQ(p->normal_prio, 130);
	p->prio = 120;
	EXPECT_EQ(effective_prio(p), 130);
}

using RunqueueLock = Fixture;

// A second CPU's runqueue: the host per-CPU area of CPU 1 is a block of its own.
struct SecondCpu {
	alignas(64) unsigned char area[sizeof(struct rq)] = {};
	SecondCpu() { __per_cpu_offset[1] = (unsigned long)area - (unsigned long)&runqueues; }
	~SecondCpu() { __per_cpu_offset[1] = 0; }
};

TEST_F(RunqueueLock, SameRunqueueTwiceIsLockedOnce)
{
	SecondCpu cpu1;
	struct rq *rq1 = cpu_rq(1);
	raw_spin_lock_init(&rq1->__lock);
	rq1->cpu = 1;
	unsigned long flags;
	local_irq_save(flags);
	double_rq_lock(rq, rq);
	EXPECT_TRUE(raw_spin_is_locked(&rq->__lock));
	double_rq_unlock(rq, rq);
	EXPECT_FALSE(raw_spin_is_locked(&rq->__lock));
	// Both orders take both locks and release both.
	double_rq_lock(rq1, rq);
	EXPECT_TRUE(raw_spin_is_locked(&rq->__lock) && raw_spin_is_locked(&rq1->__lock));
	double_rq_unlock(rq1, rq);
	EXPECT_FALSE(raw_spin_is_locked(&rq->__lock) || raw_spin_is_locked(&rq1->__lock));
	local_irq_restore(flags);
}

TEST_F(RunqueueLock, TaskBeingMovedIsLockedOnItsNewRunqueue)
{
	SecondCpu cpu1;
	struct rq *rq1 = cpu_rq(1);
	raw_spin_lock_init(&rq1->__lock);
	rq1->cpu = 1;

	// The mover holds the old runqueue and marks the task migrating, as a move between CPUs does.
	p->thread_info.cpu = 0;
	p->on_rq = ON_RQ_MIGRATING;
	std::atomic<bool> started{false};
	std::thread mover([&] {
		started = true;
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		WRITE_ONCE(p->thread_info.cpu, 1u);
		__atomic_store_n(&p->on_rq, ON_RQ_QUEUED, __ATOMIC_RELEASE);
	});
	while (!started)
		;
	struct rq_flags rf;
	struct rq *locked = task_rq_lock(p, &rf);
	EXPECT_EQ(locked, rq1);
	EXPECT_EQ(p->on_rq, ON_RQ_QUEUED);
	EXPECT_TRUE(raw_spin_is_locked(&rq1->__lock));
	EXPECT_FALSE(raw_spin_is_locked(&rq->__lock));
	task_rq_unlock(locked, p, &rf);
	EXPECT_FALSE(raw_spin_is_locked(&rq1->__lock));
	EXPECT_FALSE(raw_spin_is_locked(&p->pi_lock));
	mover.join();
}

} // namespace
