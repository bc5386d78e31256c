/* The scheduler's central data: per-CPU runqueues and the scheduling-class operations. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/atomic.h>
#include <zorvo/bug.h>
#include <zorvo/list.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/sched.h>
#include <zorvo/smp.h>
#include <zorvo/spinlock.h>
#include <zorvo/spinlock_types.h>
#include <zorvo/preempt.h>
#include <zorvo/lockdep.h>
#include <zorvo/jiffies.h>
#include <zorvo/sched/clock.h>
#include <zorvo/sched/task.h>
#include <asm/special_insns.h>
#include <asm/processor.h>
#include "cfs_rq.h"

struct mm_struct;
struct rq;
struct rq_flags;
struct affinity_context;

/* Not built yet: the real-time class queue (no task can join that class). */
struct rt_rq {
	unsigned int rt_nr_running;
};
/* Not built yet: the deadline class queue (no task can join that class). */
struct dl_rq {
	unsigned int dl_nr_running;
};

/* Work a class queues under the runqueue lock, run after the pick but still under the lock. */
struct balance_callback {
	struct balance_callback *next;
	void (*func)(struct rq *rq);
};

/* Interrupt state saved by the irqsave runqueue lock calls. */
struct rq_flags {
	unsigned long flags;
};

/* Clock-update flags of the runqueue. */
#define RQ_CLOCK_SKIP_REQ 0x1
#define RQ_CLOCK_SKIP_ACT 0x2
#define RQ_CLOCK_UPDATED 0x4

/* Queue membership of a task (on_rq). */
#define ON_RQ_QUEUED 1
#define ON_RQ_MIGRATING 2

/* Enqueue and dequeue flags. */
#define EQ_WAKEUP 0x1
#define EQ_RESTORE 0x2
#define EQ_MOVE 0x4
#define EQ_NOCLOCK 0x8
#define EQ_HEAD 0x10
#define EQ_REPLENISH 0x20
#define EQ_MIGRATED 0x40
#define EQ_INITIAL 0x80
#define EQ_MIGRATING 0x100
#define EQ_DELAYED 0x200
#define EQ_RQ_SELECTED 0x400
#define DQ_SLEEP 0x1
#define DQ_SAVE 0x2
#define DQ_MOVE 0x4
#define DQ_NOCLOCK 0x8
#define DQ_SPECIAL 0x10
#define DQ_MIGRATING 0x100
#define DQ_DELAYED 0x200

/* Scheduling policies. */
#define SCHED_NORMAL 0
#define SCHED_FIFO 1
#define SCHED_RR 2
#define SCHED_BATCH 3
#define SCHED_IDLE 5
#define SCHED_DEADLINE 6


/* The idle policy's fixed weight (unscaled) and its inverse. */
#define WEIGHT_IDLEPRIO 3
#define WMULT_IDLEPRIO 0x55555555U
#define SCHED_CAPACITY_SHIFT 10
#define SCHED_CAPACITY_SCALE (1UL << SCHED_CAPACITY_SHIFT)

/* Defaults of settings other parts own. */
#define SYSCTL_SCHED_MIGRATION_COST 500000ULL /* ns */
#define RR_TIMESLICE (100 * HZ / 1000)        /* 100 ms in ticks */
#define LOAD_FREQ (5 * HZ + 1)                 /* load-average interval, ticks */

/* The type of a task's wake_entry on a remote CPU's call queue: a wake-up. */
#define CSD_TYPE_TTWU 0x30

/* __schedule modes. */
#define SCHED_MODE_NORMAL 0
#define SCHED_MODE_PREEMPT 1
#define SCHED_MODE_IDLE (-1)

/* What a class's pick_next_task returns to ask for the full class walk. */
#define PICK_RETRY ((struct task_struct *)-1L)

/* The per-CPU runqueue. Every field is protected by __lock unless its comment says otherwise. */
struct rq {
	raw_spinlock_t __lock;
	u32 nr_running;
	u32 ttwu_pending; /* written without the lock by remote wakers */
	u64 nr_switches;
	struct cfs_rq cfs;
	struct rt_rq rt;
	struct dl_rq dl;
	struct list_head leaf_cfs_rq_list;
	struct list_head *tmp_alone_branch;
	unsigned long nr_uninterruptible;
	union {
		struct task_struct *donor;
		struct task_struct *curr; /* read without the lock by task_curr and others */
	};
	struct sched_dl_entity *dl_server;
	struct task_struct *idle; /* set once at boot; read without the lock */
	struct task_struct *stop;
	unsigned long next_balance;
	struct mm_struct *prev_mm;
	u32 clock_update_flags;
	u64 clock;
	u64 clock_task;
	u64 clock_pelt;
	unsigned long lost_idle_time;
	u64 clock_pelt_idle;
	u64 clock_idle;
	atomic_t nr_iowait; /* atomic: changed without the lock */
	int membarrier_state;
	unsigned long cpu_capacity;
	struct balance_callback *balance_callback;
	u8 idle_balance;
	int cpu; /* constant after boot */
	int online;
	struct list_head cfs_tasks;
	u64 idle_stamp;
	u64 avg_idle;
	u64 max_idle_balance_cost;
	unsigned long calc_load_update;
	long calc_load_active;
	void *idle_state;
	u32 nr_pinned;
	u32 push_busy;
};

/* The operations every scheduling class fills; a null slot is one the class leaves empty. */
struct sched_class {
	void (*enqueue_task)(struct rq *rq, struct task_struct *p, int flags) = nullptr;
	bool (*dequeue_task)(struct rq *rq, struct task_struct *p, int flags) = nullptr;
	void (*yield_task)(struct rq *rq) = nullptr;
	bool (*yield_to_task)(struct rq *rq, struct task_struct *p) = nullptr;
	void (*wakeup_preempt)(struct rq *rq, struct task_struct *p, int flags) = nullptr;
	int (*balance)(struct rq *rq, struct task_struct *prev, struct rq_flags *rf) = nullptr;
	struct task_struct *(*pick_task)(struct rq *rq) = nullptr;
	struct task_struct *(*pick_next_task)(struct rq *rq, struct task_struct *prev) = nullptr;
	void (*put_prev_task)(struct rq *rq, struct task_struct *p, struct task_struct *next) = nullptr;
	void (*set_next_task)(struct rq *rq, struct task_struct *p, bool first) = nullptr;
	int (*select_task_rq)(struct task_struct *p, int cpu, int flags) = nullptr;
	void (*migrate_task_rq)(struct task_struct *p, int new_cpu) = nullptr;
	void (*task_woken)(struct rq *rq, struct task_struct *p) = nullptr;
	void (*set_cpus_allowed)(struct task_struct *p, struct affinity_context *ctx) = nullptr;
	void (*rq_online)(struct rq *rq) = nullptr;
	void (*rq_offline)(struct rq *rq) = nullptr;
	struct rq *(*find_lock_rq)(struct task_struct *p, struct rq *rq) = nullptr;
	void (*task_tick)(struct rq *rq, struct task_struct *p, int queued) = nullptr;
	void (*task_fork)(struct task_struct *p) = nullptr;
	void (*task_dead)(struct task_struct *p) = nullptr;
	void (*switching_to)(struct rq *rq, struct task_struct *p) = nullptr;
	void (*switched_from)(struct rq *rq, struct task_struct *p) = nullptr;
	void (*switched_to)(struct rq *rq, struct task_struct *p) = nullptr;
	void (*reweight_task)(struct rq *rq, struct task_struct *p, const struct load_weight *lw) = nullptr;
	void (*prio_changed)(struct rq *rq, struct task_struct *p, int oldprio) = nullptr;
	u32 (*get_rr_interval)(struct rq *rq, struct task_struct *p) = nullptr;
	void (*update_curr)(struct rq *rq) = nullptr;
	void (*task_change_group)(struct task_struct *p) = nullptr;
};

/*
 * The five class tables lie consecutively, highest first (stop, deadline, real-time, fair, idle):
 * each goes into a section of its own and the linker script places the sections in that order.
 * Comparing two classes is comparing two addresses.
 */
#define DEFINE_SCHED_CLASS(name)                                                                      \
	extern "C" const struct sched_class name##_sched_class                                         \
		__aligned(__alignof__(struct sched_class)) __used __section("__" #name "_sched_class")

/* Class a ranks above class b. */
#define sched_class_above(a, b) ((a) < (b))

__BEGIN_C
DECLARE_PER_CPU_ALIGNED(struct rq, runqueues);

extern const struct sched_class stop_sched_class;
extern const struct sched_class dl_sched_class;
extern const struct sched_class rt_sched_class;
extern const struct sched_class fair_sched_class;
extern const struct sched_class idle_sched_class;
/* The bounds of the class tables (linker script): highest first, one past the lowest. */
extern const struct sched_class __sched_class_highest[];
extern const struct sched_class __sched_class_lowest[];

/* Weights and inverse weights by static priority - 100 (nice -20 .. 19). */
extern const int nice_weight_table[40];
extern const u32 nice_wmult_table[40];

/* Set when sched_init has finished: schedule may be called from then on. */
extern int scheduler_running;
__END_C

/* From class to the end of the list (highest to lowest). */
#define for_class_range(class, _from, _to) for (class = (_from); class < (_to); class++)
#define for_each_class(class) for_class_range(class, __sched_class_highest, __sched_class_lowest)
#define for_active_class_range(class, _from, _to) for_class_range(class, _from, _to)

#define cpu_rq(cpu) (&per_cpu(runqueues, (cpu)))
#define this_rq() this_cpu_ptr(&runqueues)
#define task_rq(p) cpu_rq(task_cpu(p))
#define cpu_curr(cpu) (cpu_rq(cpu)->curr)


static inline bool task_on_rq_queued(const struct task_struct *p)
{
	return READ_ONCE(p->on_rq) == ON_RQ_QUEUED;
}
static inline bool task_on_rq_migrating(const struct task_struct *p)
{
	return READ_ONCE(p->on_rq) == ON_RQ_MIGRATING;
}
static inline bool task_on_cpu(struct rq *, const struct task_struct *p)
{
	return READ_ONCE(p->on_cpu) != 0;
}
static inline bool task_current(struct rq *rq, const struct task_struct *p)
{
	return rq->curr == p;
}

/* Runqueue lock: held with interrupts disabled; asserted by the functions that rely on it. */
static inline raw_spinlock_t *__rq_lockp(struct rq *rq)
{
	return &rq->__lock;
}
#define lockdep_assert_rq_held(rq) lockdep_assert_held(__rq_lockp(rq))

static inline void raw_spin_rq_lock_nested(struct rq *rq, int subclass)
{
	(void)subclass;
	raw_spin_lock(&rq->__lock);
}
static inline void raw_spin_rq_lock(struct rq *rq)
{
	raw_spin_rq_lock_nested(rq, 0);
}
static inline bool raw_spin_rq_trylock(struct rq *rq)
{
	return raw_spin_trylock(&rq->__lock) != 0;
}
static inline void raw_spin_rq_unlock(struct rq *rq)
{
	raw_spin_unlock(&rq->__lock);
}
static inline void raw_spin_rq_lock_irq(struct rq *rq)
{
	local_irq_disable();
	raw_spin_rq_lock(rq);
}
static inline void raw_spin_rq_unlock_irq(struct rq *rq)
{
	raw_spin_rq_unlock(rq);
	local_irq_enable();
}
static inline unsigned long _raw_spin_rq_lock_irqsave(struct rq *rq)
{
	unsigned long flags;
	local_irq_save(flags);
	raw_spin_rq_lock(rq);
	return flags;
}
static inline void raw_spin_rq_unlock_irqrestore(struct rq *rq, unsigned long flags)
{
	raw_spin_rq_unlock(rq);
	local_irq_restore(flags);
}
#define raw_spin_rq_lock_irqsave(rq, flags) ((flags) = _raw_spin_rq_lock_irqsave(rq))

static inline void rq_lock(struct rq *rq, struct rq_flags *) { raw_spin_rq_lock(rq); }
static inline void rq_unlock(struct rq *rq, struct rq_flags *) { raw_spin_rq_unlock(rq); }
static inline void rq_lock_irq(struct rq *rq, struct rq_flags *) { raw_spin_rq_lock_irq(rq); }
static inline void rq_unlock_irq(struct rq *rq, struct rq_flags *) { raw_spin_rq_unlock_irq(rq); }
static inline void rq_lock_irqsave(struct rq *rq, struct rq_flags *rf)
{
	rf->flags = _raw_spin_rq_lock_irqsave(rq);
}
static inline void rq_unlock_irqrestore(struct rq *rq, struct rq_flags *rf)
{
	raw_spin_rq_unlock_irqrestore(rq, rf->flags);
}

__BEGIN_C
struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf);
struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf);
void double_rq_lock(struct rq *rq1, struct rq *rq2);
void double_rq_unlock(struct rq *rq1, struct rq *rq2);
__END_C

static inline void __task_rq_unlock(struct rq *rq, struct rq_flags *)
{
	raw_spin_rq_unlock(rq);
}
static inline void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
{
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
}

/* Holds a task's runqueue (and pi_lock) for a scope with several exits. */
class task_rq_guard {
public:
	explicit task_rq_guard(struct task_struct *p) : p_(p) { rq_ = task_rq_lock(p, &rf_); }
	~task_rq_guard() { task_rq_unlock(rq_, p_, &rf_); }
	task_rq_guard(const task_rq_guard &) = delete;
	task_rq_guard &operator=(const task_rq_guard &) = delete;
	struct rq *rq() const { return rq_; }

private:
	struct task_struct *p_;
	struct rq *rq_;
	struct rq_flags rf_;
};

/* Holds a runqueue's lock with interrupts saved for a scope. */
class rq_irqsave_guard {
public:
	explicit rq_irqsave_guard(struct rq *rq) : rq_(rq) { rq_lock_irqsave(rq, &rf_); }
	~rq_irqsave_guard() { rq_unlock_irqrestore(rq_, &rf_); }
	rq_irqsave_guard(const rq_irqsave_guard &) = delete;
	rq_irqsave_guard &operator=(const rq_irqsave_guard &) = delete;

private:
	struct rq *rq_;
	struct rq_flags rf_;
};

static inline u64 rq_clock(struct rq *rq)
{
	lockdep_assert_rq_held(rq);
	return rq->clock;
}
static inline u64 rq_clock_task(struct rq *rq)
{
	lockdep_assert_rq_held(rq);
	return rq->clock_task;
}
static inline u64 rq_clock_pelt(struct rq *rq)
{
	lockdep_assert_rq_held(rq);
	return rq->clock_pelt - rq->lost_idle_time;
}

static inline void rq_clock_skip_update(struct rq *rq)
{
	lockdep_assert_rq_held(rq);
	rq->clock_update_flags |= RQ_CLOCK_SKIP_REQ;
}
static inline void rq_clock_cancel_skipupdate(struct rq *rq)
{
	lockdep_assert_rq_held(rq);
	rq->clock_update_flags &= ~RQ_CLOCK_SKIP_REQ;
}

/* The runqueue's nr_running bookkeeping, shared by every class. */
__BEGIN_C
void call_trace_sched_update_nr_running(struct rq *rq, int count);
__END_C
static inline void add_nr_running(struct rq *rq, unsigned int count)
{
	rq->nr_running += count;
	call_trace_sched_update_nr_running(rq, (int)count);
	// Not built yet: root domains; an addition reaching two tasks would mark the domain overloaded.
}
static inline void sub_nr_running(struct rq *rq, unsigned int count)
{
	rq->nr_running -= count;
	call_trace_sched_update_nr_running(rq, -(int)count);
}

__BEGIN_C
void update_rq_clock(struct rq *rq);
bool ttwu_queue_wakelist(struct task_struct *p, int cpu, int wake_flags);
void sched_ttwu_pending(void *arg);
bool call_function_single_prep_ipi(int cpu);
struct task_struct *cpu_curr_snapshot(int cpu);
bool cpus_share_cache(int this_cpu, int that_cpu);
bool cpus_share_resources(int this_cpu, int that_cpu);
void enqueue_task(struct rq *rq, struct task_struct *p, int flags);
bool dequeue_task(struct rq *rq, struct task_struct *p, int flags);
void activate_task(struct rq *rq, struct task_struct *p, int flags);
void deactivate_task(struct rq *rq, struct task_struct *p, int flags);
bool sched_task_on_rq(struct task_struct *p);
void set_load_weight(struct task_struct *p, bool update_load);
void resched_curr(struct rq *rq);
void resched_cpu(int cpu);
void wakeup_preempt(struct rq *rq, struct task_struct *p, int flags);
void ttwu_do_activate(struct rq *rq, struct task_struct *p, int wake_flags);
void put_prev_set_next_task(struct rq *rq, struct task_struct *prev, struct task_struct *next);
struct rq *finish_task_switch(struct task_struct *prev);
struct balance_callback *splice_balance_callbacks(struct rq *rq);
void balance_callbacks(struct rq *rq, struct balance_callback *head);
void __schedule_bug(struct task_struct *prev);
int select_fallback_rq(int cpu, struct task_struct *p);
void set_task_cpu(struct task_struct *p, unsigned int new_cpu);
void __set_task_cpu(struct task_struct *p, unsigned int cpu);
void sched_set_stop_task(int cpu, struct task_struct *stop);
void schedule_idle(void);
int __normal_prio(int policy, int rt_prio, int nice_prio);
int normal_prio(struct task_struct *p);
int effective_prio(struct task_struct *p);
void sched_fork_reset_policy(struct task_struct *p);
void schedule_update_rq_clock(struct rq *rq);
// The clock update of __schedule: a requested skip becomes active for this one update, and the
// flags are then reset to "updated", which drops both skip bits. Inline, and the skip tested
// here: after a wake-up that asked for a reschedule the skip is the common case of a switch.
static inline void __schedule_update_rq_clock(struct rq *rq)
{
	rq->clock_update_flags <<= 1;
	if (!(rq->clock_update_flags & RQ_CLOCK_SKIP_ACT))
		update_rq_clock(rq);
	rq->clock_update_flags = RQ_CLOCK_UPDATED;
}
int idle_cpu(int cpu);

/* The idle and stop classes' entry points other files reach. */
struct task_struct *pick_task_idle(struct rq *rq);
void set_next_task_idle(struct rq *rq, struct task_struct *next, bool first);
__END_C

/* Group pointers, CPU and wake_cpu of a task placed on cpu. */
static inline void set_task_rq(struct task_struct *p, unsigned int cpu)
{
	// Not built yet: task groups; every task's fair entity queues on the CPU's root fair queue.
	p->se.cfs_rq = &cpu_rq(cpu)->cfs;
	p->se.parent = nullptr;
}
