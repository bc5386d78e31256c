// The fair class's entity arithmetic: virtual time, the weighted average of a queue and its
// re-centring, eligibility, lag, deadlines, placement, the deadline-ordered tree with its subtree
// minima, and the earliest-eligible-deadline pick. Everything here runs under the runqueue lock
// of the queue's CPU; nothing here touches a runqueue or a task, so it is tested on the host.
#include "sched.h"

#include <zorvo/bitops.h>
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/init.h>
#include <zorvo/math.h>
#include <zorvo/rbtree_augmented.h>
#include <zorvo/spinlock.h>

#define WMULT_CONST (~0U)
#define WMULT_SHIFT 32

extern "C" {
unsigned int sysctl_sched_base_slice = SCHED_BASE_SLICE_NS;
enum sched_tunable_scaling sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;
}

static void __update_inv_weight(struct load_weight *lw)
{
	unsigned long w;

	if (likely(lw->inv_weight))
		return;
	w = scale_load_down(lw->weight);
	if (w >= WMULT_CONST)
		lw->inv_weight = 1;
	else if (unlikely(!w))
		lw->inv_weight = WMULT_CONST;
	else
		lw->inv_weight = WMULT_CONST / w;
}

/*
 * delta_exec * weight / lw->weight without a division: weight times the cached reciprocal is
 * brought back to 32 bits by lowering the final shift, so one 64x32-bit product does the rest.
 */
extern "C" u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw)
{
	u64 fact = scale_load_down(weight);
	u32 fact_hi = (u32)(fact >> 32);
	int shift = WMULT_SHIFT;
	int fs;

	__update_inv_weight(lw);
	if (unlikely(fact_hi)) {
		fs = fls(fact_hi);
		shift -= fs;
		fact >>= fs;
	}
	fact = (u64)(u32)fact * lw->inv_weight;
	fact_hi = (u32)(fact >> 32);
	if (fact_hi) {
		fs = fls(fact_hi);
		shift -= fs;
		fact >>= fs;
	}
	return (u64)(((unsigned __int128)delta_exec * (u32)fact) >> shift);
}

// ---------------------------------------------------------------------------------------------
// The weighted average. avg_vruntime and avg_load cover the tree only; the current entity is
// folded in whenever the average is needed. Keys are taken relative to zero_vruntime, which each
// average computation moves to the average so that keys and key * weight stay small.

static void avg_vruntime_add(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	unsigned long weight = scale_load_down(se->load.weight);

	cfs_rq->avg_vruntime += entity_key(cfs_rq, se) * (s64)weight;
	cfs_rq->avg_load += weight;
}

static void avg_vruntime_sub(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	unsigned long weight = scale_load_down(se->load.weight);

	cfs_rq->avg_vruntime -= entity_key(cfs_rq, se) * (s64)weight;
	cfs_rq->avg_load -= weight;
}

/*
 * The weighted average virtual time V, floored: an entity placed exactly at V is then always
 * eligible (its key times the load cannot exceed the sum).
 */
extern "C" u64 avg_vruntime(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	s64 avg, load, delta;
	u64 v;

	avg_sum_load(cfs_rq, &avg, &load);
	if (load) {
		if (avg < 0)
			avg -= load - 1;
		delta = div_s64(avg, (s32)load);
		v = cfs_rq->zero_vruntime + (u64)delta;
	} else if (curr && curr->on_rq) {
		v = curr->vruntime;
	} else {
		v = cfs_rq->zero_vruntime;
	}

	// Re-centre: every tree key moves by the same amount.
	delta = (s64)(v - cfs_rq->zero_vruntime);
	cfs_rq->avg_vruntime -= (s64)cfs_rq->avg_load * delta;
	cfs_rq->zero_vruntime = v;
	return v;
}

extern "C" bool vruntime_eligible(struct cfs_rq *cfs_rq, u64 vruntime)
{
	return __vruntime_eligible(cfs_rq, vruntime);
}

extern "C" bool entity_eligible(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	return __vruntime_eligible(cfs_rq, se->vruntime);
}

/* V - vruntime, bounded by two slices or one tick (whichever is more) of the entity's virtual time. */
extern "C" s64 entity_lag(u64 avruntime, struct sched_entity *se)
{
	u64 bound = 2 * se->slice;
	s64 vlag, limit;

	if (bound < SCHED_TICK_NSEC)
		bound = SCHED_TICK_NSEC;
	limit = (s64)calc_delta_fair(bound, se);
	vlag = (s64)(avruntime - se->vruntime);
	if (vlag > limit)
		return limit;
	if (vlag < -limit)
		return -limit;
	return vlag;
}

/* Once vruntime reaches the deadline, a new slice starts; the caller then reschedules. */
extern "C" bool update_deadline(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if ((s64)(se->vruntime - se->deadline) < 0)
		return false;
	if (!se->custom_slice)
		se->slice = sysctl_sched_base_slice;
	se->deadline = se->vruntime + calc_delta_fair(se->slice, se);
	avg_vruntime(cfs_rq);
	return true;
}

/*
 * Place an entity that is about to join the queue: at its saved lag from the average, the lag
 * inflated so that the average itself does not move when the entity's weight is added (with
 * total load W before and w joining, V' = V - lag * w / (W + w), so the stored lag is scaled by
 * (W + w) / W beforehand). The deadline is either restored from its relative form or set a
 * slice (half a slice for a new task) ahead.
 */
extern "C" void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	u64 vslice, vruntime = avg_vruntime(cfs_rq);
	s64 lag = 0;

	if (!se->custom_slice)
		se->slice = sysctl_sched_base_slice;
	vslice = calc_delta_fair(se->slice, se);

	if (sched_feat(PLACE_LAG) && cfs_rq->nr_running > 0) {
		struct sched_entity *curr = cfs_rq->curr;
		s64 load = (s64)cfs_rq->avg_load;

		if (curr && curr->on_rq)
			load += (s64)scale_load_down(curr->load.weight);
		lag = se->vlag * (load + (s64)scale_load_down(se->load.weight));
		if (WARN_ON_ONCE(!load))
			load = 1;
		lag = div_s64(lag, (s32)load);
	}

	se->vruntime = vruntime - (u64)lag;

	if (sched_feat(PLACE_REL_DEADLINE) && se->rel_deadline) {
		se->deadline += se->vruntime;
		se->rel_deadline = 0;
		return;
	}
	// A new task starts with half a slice, so it gets in sooner without taking more than its share.
	if (sched_feat(PLACE_DEADLINE_INITIAL) && (flags & EQ_INITIAL))
		vslice >>= 1;
	se->deadline = se->vruntime + vslice;
}

// ---------------------------------------------------------------------------------------------
// The tree, ordered by deadline, each node carrying the minimum vruntime and slice of its subtree
// so that the pick can skip subtrees holding no eligible entity.

/* Recompute se's minima from itself and its children; true when neither changed. */
static bool min_vruntime_update(struct sched_entity *se, bool exit)
{
	u64 old_min_vruntime = se->min_vruntime;
	u64 old_min_slice = se->min_slice;
	struct rb_node *child[2] = {se->run_node.rb_left, se->run_node.rb_right};

	se->min_vruntime = se->vruntime;
	se->min_slice = se->slice;
	for (struct rb_node *node : child) {
		struct sched_entity *c;

		if (!node)
			continue;
		c = __node_2_se(node);
		if ((s64)(c->min_vruntime - se->min_vruntime) < 0)
			se->min_vruntime = c->min_vruntime;
		if (c->min_slice < se->min_slice)
			se->min_slice = c->min_slice;
	}
	return exit && se->min_vruntime == old_min_vruntime && se->min_slice == old_min_slice;
}

static void min_vruntime_cb_propagate(struct rb_node *rb, struct rb_node *stop)
{
	while (rb != stop) {
		struct sched_entity *se = __node_2_se(rb);

		if (min_vruntime_update(se, true))
			break;
		rb = rb_parent(&se->run_node);
	}
}

static void min_vruntime_cb_copy(struct rb_node *rb_old, struct rb_node *rb_new)
{
	struct sched_entity *old_se = __node_2_se(rb_old);
	struct sched_entity *new_se = __node_2_se(rb_new);

	new_se->min_vruntime = old_se->min_vruntime;
	new_se->min_slice = old_se->min_slice;
}

/* new moved up into old's place: it takes old's minima, and old recomputes its own below it. */
extern "C" void min_vruntime_cb_rotate(struct rb_node *rb_old, struct rb_node *rb_new)
{
	min_vruntime_cb_copy(rb_old, rb_new);
	min_vruntime_update(__node_2_se(rb_old), false);
}

static const struct rb_augment_callbacks min_vruntime_cb = {
	.propagate = min_vruntime_cb_propagate,
	.copy = min_vruntime_cb_copy,
	.rotate = min_vruntime_cb_rotate,
};

/* se's slice changed in place: bring the minima of its ancestors in the tree up to date. */
extern "C" void min_vruntime_propagate(struct sched_entity *se)
{
	min_vruntime_cb_propagate(&se->run_node, nullptr);
}

extern "C" void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	struct rb_node **link = &cfs_rq->tasks_timeline.rb_root.rb_node;
	struct rb_node *parent = nullptr;
	bool leftmost = true;

	avg_vruntime_add(cfs_rq, se);
	se->min_vruntime = se->vruntime;
	se->min_slice = se->slice;
	// Equal deadlines go right: they keep their order of arrival. Every node passed on the way
	// down becomes an ancestor of se, so its minima take se's in here, sparing a second walk up.
	while (*link) {
		struct sched_entity *pse;

		parent = *link;
		pse = __node_2_se(parent);
		if ((s64)(se->vruntime - pse->min_vruntime) < 0)
			pse->min_vruntime = se->vruntime;
		if (se->slice < pse->min_slice)
			pse->min_slice = se->slice;
		if (entity_before(se, pse)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&se->run_node, parent, link);
	rb_insert_augmented_cached(&se->run_node, &cfs_rq->tasks_timeline, leftmost, &min_vruntime_cb);
}

extern "C" void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	rb_erase_augmented_cached(&se->run_node, &cfs_rq->tasks_timeline, &min_vruntime_cb);
	avg_vruntime_sub(cfs_rq, se);
}

extern "C" struct sched_entity *__pick_root_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *root = cfs_rq->tasks_timeline.rb_root.rb_node;

	return root ? __node_2_se(root) : nullptr;
}

extern "C" struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *left = rb_first_cached(&cfs_rq->tasks_timeline);

	return left ? __node_2_se(left) : nullptr;
}

/*
 * Earliest eligible virtual deadline first. The current entity stays while its slice is
 * protected (vlag still equals the deadline copied there when it was picked) and it is eligible.
 * Otherwise the leftmost entity if it is eligible, else a descent that enters a left subtree
 * whenever its minimum vruntime is eligible (so an eligible entity with an earlier deadline lies
 * there) and otherwise takes the node itself if eligible or goes right.
 */
extern "C" struct sched_entity *pick_eevdf(struct cfs_rq *cfs_rq)
{
	struct rb_node *node = cfs_rq->tasks_timeline.rb_root.rb_node;
	struct sched_entity *se = __pick_first_entity(cfs_rq);
	struct sched_entity *curr = cfs_rq->curr;
	struct sched_entity *best = nullptr;

	if (cfs_rq->nr_running == 1)
		return curr && curr->on_rq ? curr : se;

	if (curr && (!curr->on_rq || !__vruntime_eligible(cfs_rq, curr->vruntime)))
		curr = nullptr;
	if (sched_feat(RUN_TO_PARITY) && curr && curr->vlag == (s64)curr->deadline)
		return curr;

	if (se && __vruntime_eligible(cfs_rq, se->vruntime)) {
		best = se;
	} else {
		while (node) {
			struct rb_node *left = node->rb_left;

			if (left && __vruntime_eligible(cfs_rq, __node_2_se(left)->min_vruntime)) {
				node = left;
				continue;
			}
			se = __node_2_se(node);
			if (__vruntime_eligible(cfs_rq, se->vruntime)) {
				best = se;
				break;
			}
			node = node->rb_right;
		}
	}

	if (!best || (curr && entity_before(curr, best)))
		best = curr;
	return best;
}

// ---------------------------------------------------------------------------------------------

extern "C" void reweight_eevdf(struct sched_entity *se, u64 avruntime, unsigned long weight)
{
	unsigned long old_weight = se->load.weight;

	if (se->on_rq) {
		// The lag and the distance to the deadline are kept in real time: in virtual time they
		// scale with old weight / new weight.
		if (avruntime != se->vruntime) {
			s64 vlag = entity_lag(avruntime, se);

			vlag = div_s64(vlag * (s64)old_weight, (s32)weight);
			se->vruntime = avruntime - (u64)vlag;
		}
		s64 vslice = (s64)(se->deadline - avruntime);

		vslice = div_s64(vslice * (s64)old_weight, (s32)weight);
		se->deadline = avruntime + (u64)vslice;
	} else {
		se->vlag = div_s64(se->vlag * (s64)old_weight, (s32)weight);
	}
	se->load.weight = weight;
	se->load.inv_weight = 0;
}

/* The base slice grows with the log (by default) of the CPU count, up to eight CPUs. */
extern "C" void update_sysctl(void)
{
	unsigned int cpus = num_online_cpus();
	unsigned int factor;

	if (cpus > 8)
		cpus = 8;
	switch (sched_tunable_scaling) {
	case SCHED_TUNABLESCALING_NONE:
		factor = 1;
		break;
	case SCHED_TUNABLESCALING_LINEAR:
		factor = cpus;
		break;
	default:
		factor = (unsigned int)fls(cpus); // 1 + floor(log2(cpus))
		break;
	}
	sysctl_sched_base_slice = SCHED_BASE_SLICE_NS * factor;
}

extern "C" void __init sched_init_granularity(void)
{
	update_sysctl();
}

/* An empty queue; its origin sits just below zero so that wrap-around is exercised from boot. */
extern "C" void init_cfs_rq(struct cfs_rq *cfs_rq)
{
	cfs_rq->tasks_timeline = RB_ROOT_CACHED;
	cfs_rq->zero_vruntime = (u64)(-(1LL << 20));
	raw_spin_lock_init(&cfs_rq->removed.lock);
}
