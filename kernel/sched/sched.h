/* The scheduler's central data: per-CPU runqueues and the scheduling-class operations. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/atomic.h>
#include <zorvo/list.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/sched.h>
#include <zorvo/spinlock_types.h>
#include "cfs_rq.h"

struct mm_struct;
struct rq;
struct rq_flags;
struct affinity_context;

/* Not built yet: the real-time class queue. */
struct rt_rq {
	unsigned int rt_nr_running;
};
/* Not built yet: the deadline class queue. */
struct dl_rq {
	unsigned int dl_nr_running;
};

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
	struct task_struct *idle;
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
	unsigned long cpu_capacity;
	struct balance_callback *balance_callback;
	int cpu;
	int online;
	struct list_head cfs_tasks;
	u64 idle_stamp;
	u64 avg_idle;
	u64 max_idle_balance_cost;
	unsigned long calc_load_update;
	long calc_load_active;
	u32 nr_pinned;
};

/* The operations every scheduling class fills; a null slot is one the class leaves empty. */
struct sched_class {
	void (*enqueue_task)(struct rq *rq, struct task_struct *p, int flags);
	bool (*dequeue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*yield_task)(struct rq *rq);
	bool (*yield_to_task)(struct rq *rq, struct task_struct *p);
	void (*wakeup_preempt)(struct rq *rq, struct task_struct *p, int flags);
	int (*balance)(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
	struct task_struct *(*pick_task)(struct rq *rq);
	struct task_struct *(*pick_next_task)(struct rq *rq, struct task_struct *prev);
	void (*put_prev_task)(struct rq *rq, struct task_struct *p, struct task_struct *next);
	void (*set_next_task)(struct rq *rq, struct task_struct *p, bool first);
	int (*select_task_rq)(struct task_struct *p, int cpu, int flags);
	void (*migrate_task_rq)(struct task_struct *p, int new_cpu);
	void (*task_woken)(struct rq *rq, struct task_struct *p);
	void (*set_cpus_allowed)(struct task_struct *p, struct affinity_context *ctx);
	void (*rq_online)(struct rq *rq);
	void (*rq_offline)(struct rq *rq);
	struct rq *(*find_lock_rq)(struct task_struct *p, struct rq *rq);
	void (*task_tick)(struct rq *rq, struct task_struct *p, int queued);
	void (*task_fork)(struct task_struct *p);
	void (*task_dead)(struct task_struct *p);
	void (*switching_to)(struct rq *rq, struct task_struct *p);
	void (*switched_from)(struct rq *rq, struct task_struct *p);
	void (*switched_to)(struct rq *rq, struct task_struct *p);
	void (*reweight_task)(struct rq *rq, struct task_struct *p, const struct load_weight *lw);
	void (*prio_changed)(struct rq *rq, struct task_struct *p, int oldprio);
	u32 (*get_rr_interval)(struct rq *rq, struct task_struct *p);
	void (*update_curr)(struct rq *rq);
	void (*task_change_group)(struct task_struct *p);
};

__BEGIN_C
DECLARE_PER_CPU_ALIGNED(struct rq, runqueues);

/* The five class tables, highest first, laid out consecutively in this order. */
extern const struct sched_class stop_sched_class;
extern const struct sched_class dl_sched_class;
extern const struct sched_class rt_sched_class;
extern const struct sched_class fair_sched_class;
extern const struct sched_class idle_sched_class;

void update_rq_clock(struct rq *rq);
void enqueue_task(struct rq *rq, struct task_struct *p, int flags);
bool dequeue_task(struct rq *rq, struct task_struct *p, int flags);
void activate_task(struct rq *rq, struct task_struct *p, int flags);
void deactivate_task(struct rq *rq, struct task_struct *p, int flags);
void set_load_weight(struct task_struct *p, bool update_load);
void resched_curr(struct rq *rq);
void wakeup_preempt(struct rq *rq, struct task_struct *p, int flags);
__END_C
