/*
 * The fair class's runqueue (one per CPU inside rq, and with group scheduling one per task group
 * per CPU) and the entity arithmetic over it: virtual time, the weighted average, eligibility,
 * lag, deadlines, placement, the deadline-ordered tree and the pick.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/list.h>
#include <zorvo/rbtree.h>
#include <zorvo/sched/entity.h>
#include <zorvo/spinlock_types.h>
#include <zorvo/types.h>
#include "features.h"

struct affinity_context;
struct rq;
struct rq_flags;
struct task_group;
struct task_struct;

/*
 * Every field is protected by the lock of the owning CPU's runqueue (rq->__lock), except removed,
 * which carries its own lock because entities leave from other CPUs without that runqueue lock.
 */
struct cfs_rq {
	struct load_weight load;      /* queued entities, the current one included */
	u32 nr_running;               /* directly queued entities, current and delayed included */
	u32 h_nr_queued;              /* tasks queued in the whole hierarchy */
	u32 h_nr_runnable;            /* of those, the ones not delayed */
	u32 idle_nr_running;
	u32 idle_h_nr_running;
	u32 h_nr_delayed;

	/* Sum of (vruntime - zero_vruntime) * scaled weight, and of scaled weight, over the tree. */
	s64 avg_vruntime;
	u64 avg_load;
	u64 zero_vruntime;

	struct rb_root_cached tasks_timeline; /* by deadline, leftmost cached */
	struct sched_entity *curr;            /* running entity, kept out of the tree */
	struct sched_entity *next;            /* next buddy */

	struct sched_avg avg;
	struct {
		raw_spinlock_t lock;
		int nr;                       /* protected by lock */
		unsigned long load_avg;       /* protected by lock */
		unsigned long util_avg;       /* protected by lock */
		unsigned long runnable_avg;   /* protected by lock */
	} removed;

	u64 last_update_tg_load_avg;
	unsigned long tg_load_avg_contrib;
	long propagate;
	long prop_runnable_sum;

	unsigned long h_load;
	u64 last_h_load_update;
	struct sched_entity *h_load_next;

	struct rq *rq;
	int on_list;
	struct list_head leaf_cfs_rq_list;
	struct task_group *tg;
	int idle;

	int runtime_enabled;
	s64 runtime_remaining;
	u64 throttled_pelt_idle;
	u64 throttled_clock;
	u64 throttled_clock_pelt;
	u64 throttled_clock_pelt_time;
	u64 throttled_clock_self;
	u64 throttled_clock_self_time;
	int throttled;
	int throttle_count;
	struct list_head throttled_list;
	struct list_head throttled_csd_list;
};

/* How the base slice grows with the number of CPUs. */
enum sched_tunable_scaling {
	SCHED_TUNABLESCALING_NONE,
	SCHED_TUNABLESCALING_LOG,
	SCHED_TUNABLESCALING_LINEAR,
	SCHED_TUNABLESCALING_END,
};

/* Unscaled base slice, before the CPU-count factor. */
#define SCHED_BASE_SLICE_NS 700000U
/* One scheduler tick: the smallest lag bound. */
#define SCHED_TICK_NSEC 10000000ULL

__BEGIN_C
/* The slice every entity without a custom slice gets, ns; written by update_sysctl. */
extern unsigned int sysctl_sched_base_slice;
extern enum sched_tunable_scaling sched_tunable_scaling;

u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw);
u64 avg_vruntime(struct cfs_rq *cfs_rq);
bool vruntime_eligible(struct cfs_rq *cfs_rq, u64 vruntime);
bool entity_eligible(struct cfs_rq *cfs_rq, struct sched_entity *se);
s64 entity_lag(u64 avruntime, struct sched_entity *se);
bool update_deadline(struct cfs_rq *cfs_rq, struct sched_entity *se);
void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags);
void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se);
void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se);
void min_vruntime_cb_rotate(struct rb_node *rb_old, struct rb_node *rb_new);
struct sched_entity *__pick_root_entity(struct cfs_rq *cfs_rq);
struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq);
struct sched_entity *pick_eevdf(struct cfs_rq *cfs_rq);
void update_sysctl(void);
void sched_init_granularity(void);

/*
 * The arithmetic half of reweight_entity (the caller has charged the queue and taken the entity
 * out of the tree and the queue's load): rescale lag and deadline around avruntime for a queued
 * entity, or the saved lag of one that is not queued, then store the new weight.
 */
void reweight_eevdf(struct sched_entity *se, u64 avruntime, unsigned long weight);

void min_vruntime_propagate(struct sched_entity *se);
void init_cfs_rq(struct cfs_rq *cfs_rq);

/* Charging run time (the entity level and the class slots). */
void update_curr(struct cfs_rq *cfs_rq);
s64 update_curr_common(struct rq *rq);
void update_curr_fair(struct rq *rq);
void reweight_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, unsigned long weight);
void reweight_task_fair(struct rq *rq, struct task_struct *p, const struct load_weight *lw);

/* One level of the hierarchy. */
void enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags);
bool dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags);
void requeue_delayed_entity(struct sched_entity *se);
int dequeue_entities(struct rq *rq, struct sched_entity *se, int flags);
void set_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *se);
void put_prev_entity(struct cfs_rq *cfs_rq, struct sched_entity *prev);
void remove_entity_load_avg(struct sched_entity *se);
void set_task_rq_fair(struct sched_entity *se, struct cfs_rq *prev, struct cfs_rq *next);

/* The fair class's operations (the slots of fair_sched_class and the core's fast path). */
void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags);
bool dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags);
void yield_task_fair(struct rq *rq);
bool yield_to_task_fair(struct rq *rq, struct task_struct *p);
void check_preempt_wakeup_fair(struct rq *rq, struct task_struct *p, int wake_flags);
int balance_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
struct task_struct *pick_task_fair(struct rq *rq);
struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
struct task_struct *__pick_next_task_fair(struct rq *rq, struct task_struct *prev);
void put_prev_task_fair(struct rq *rq, struct task_struct *prev, struct task_struct *next);
void set_next_task_fair(struct rq *rq, struct task_struct *p, bool first);
int select_task_rq_fair(struct task_struct *p, int prev_cpu, int wake_flags);
void migrate_task_rq_fair(struct task_struct *p, int new_cpu);
void set_cpus_allowed_fair(struct task_struct *p, struct affinity_context *ctx);
void rq_online_fair(struct rq *rq);
void rq_offline_fair(struct rq *rq);
void task_tick_fair(struct rq *rq, struct task_struct *curr, int queued);
void task_fork_fair(struct task_struct *p);
void task_dead_fair(struct task_struct *p);
void switched_from_fair(struct rq *rq, struct task_struct *p);
void switched_to_fair(struct rq *rq, struct task_struct *p);
void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio);
u32 get_rr_interval_fair(struct rq *rq, struct task_struct *p);
void task_change_group_fair(struct task_struct *p);
void fair_server_init(struct rq *rq);
void init_sched_fair_class(void);
void sched_fair_sysctl_init(void);
__END_C

/* Virtual time for delta_exec ns of wall time at se's weight (unchanged at nice 0). */
static inline u64 calc_delta_fair(u64 delta, struct sched_entity *se)
{
	if (se->load.weight != NICE_0_LOAD)
		delta = __calc_delta(delta, NICE_0_LOAD, &se->load);
	return delta;
}

/* Deadline order, correct across the wrap of virtual time. */
static inline bool entity_before(const struct sched_entity *a, const struct sched_entity *b)
{
	return (s64)(a->deadline - b->deadline) < 0;
}

static inline s64 entity_key(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	return (s64)(se->vruntime - cfs_rq->zero_vruntime);
}

/* Sum and load of the average with the current entity included while it is queued. */
static __always_inline void avg_sum_load(struct cfs_rq *cfs_rq, s64 *sum, s64 *load)
{
	struct sched_entity *curr = cfs_rq->curr;

	*sum = cfs_rq->avg_vruntime;
	*load = (s64)cfs_rq->avg_load;
	if (curr && curr->on_rq) {
		unsigned long weight = scale_load_down(curr->load.weight);

		*sum += entity_key(cfs_rq, curr) * (s64)weight;
		*load += (s64)weight;
	}
}

// (v - zero) * load <= sum, i.e. v <= V, without dividing. Inline: the pick and the dequeue
// test it on every switch.
static __always_inline bool __vruntime_eligible(struct cfs_rq *cfs_rq, u64 vruntime)
{
	s64 avg, load;

	avg_sum_load(cfs_rq, &avg, &load);
	return avg >= (s64)(vruntime - cfs_rq->zero_vruntime) * load;
}

#define __node_2_se(node) rb_entry((node), struct sched_entity, run_node)
