/*
 * The fair class's scheduling entity: what every fair task (and, with group scheduling, every task
 * group on every CPU) puts on a fair runqueue, with its weight and its load-tracking record.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/list.h>
#include <zorvo/rbtree.h>
#include <zorvo/types.h>

struct cfs_rq;

/*
 * Weights are kept scaled up by SCHED_FIXEDPOINT_SHIFT bits so that group shares keep their
 * precision; a nice-0 task weighs NICE_0_LOAD. inv_weight caches 2^32 / unscaled weight so that a
 * division by the weight becomes a multiplication; 0 means "not computed yet".
 */
#define SCHED_FIXEDPOINT_SHIFT 10
#define SCHED_FIXEDPOINT_SCALE (1L << SCHED_FIXEDPOINT_SHIFT)
#define NICE_0_LOAD_SHIFT (SCHED_FIXEDPOINT_SHIFT + SCHED_FIXEDPOINT_SHIFT)
#define NICE_0_LOAD (1UL << NICE_0_LOAD_SHIFT)
#define scale_load(w) ((unsigned long)(w) << SCHED_FIXEDPOINT_SHIFT)

/*
 * The unscaled weight used in products with virtual times and in load sums: 0 stays 0, anything
 * else is at least 2, so that a tiny group share never counts as no weight at all.
 */
static inline unsigned long __scale_load_down(unsigned long w)
{
	unsigned long d = w >> SCHED_FIXEDPOINT_SHIFT;

	if (!w)
		return 0;
	return d < 2 ? 2 : d;
}
#define scale_load_down(w) __scale_load_down((unsigned long)(w))

struct load_weight {
	unsigned long weight;
	u32 inv_weight;
};

/* The per-entity load-tracking record: decaying sums over 1024-ns units and their averages. */
#define UTIL_EST_UNCHANGED 0x80000000U

struct sched_avg {
	u64 last_update_time;
	u64 load_sum;
	u64 runnable_sum;
	u32 util_sum;
	u32 period_contrib;
	unsigned long load_avg;
	unsigned long runnable_avg;
	unsigned long util_avg;
	u32 util_est;
};

/*
 * All fields are protected by the lock of the runqueue whose fair queue the entity is (or will be)
 * queued on.
 */
struct sched_entity {
	struct load_weight load;
	struct rb_node run_node;      /* in cfs_rq->tasks_timeline while queued and not current */
	u64 deadline;                 /* virtual; relative to vruntime while rel_deadline is set */
	u64 min_vruntime;             /* smallest vruntime in the subtree rooted here */
	u64 min_slice;                /* smallest slice in that subtree */
	struct list_head group_node;  /* on rq->cfs_tasks while a queued task */
	u8 on_rq;
	u8 sched_delayed;
	u8 rel_deadline;
	u8 custom_slice;
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 prev_sum_exec_runtime;
	u64 vruntime;                 /* compared only by signed difference: it wraps */
	s64 vlag;                     /* lag while off the queue; the deadline copy while running */
	u64 slice;
	u64 nr_migrations;
	int depth;
	struct sched_entity *parent;
	struct cfs_rq *cfs_rq;
	struct cfs_rq *my_q;          /* a group's own queue; NULL for a task */
	unsigned long runnable_weight;
	struct sched_avg avg;
};

/* An entity is a task exactly when it owns no queue of its own. */
static inline bool entity_is_task(const struct sched_entity *se) { return !se->my_q; }
