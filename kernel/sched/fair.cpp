// The fair scheduling class: how the core queues, dequeues (possibly delayed), picks, switches,
// preempts on wake-up, yields and ticks fair tasks, driving the entity arithmetic of
// fair_pick.cpp over the entity hierarchy (a task's entity, its group entities, up to the CPU's
// own queue). Every function runs with the runqueue lock of the task's CPU held, interrupts off,
// unless its comment says otherwise.
#include "sched.h"

#include <zorvo/bug.h>
#include <zorvo/init.h>
#include <zorvo/jiffies.h>
#include <zorvo/kernel.h>
#include <zorvo/list.h>
#include <zorvo/spinlock.h>

// ---------------------------------------------------------------------------------------------
// Hierarchy helpers.

static inline struct task_struct *task_of(struct sched_entity *se)
{
	return container_of(se, struct task_struct, se);
}

static inline struct rq *rq_of(struct cfs_rq *cfs_rq) { return cfs_rq->rq; }
static inline struct cfs_rq *cfs_rq_of(struct sched_entity *se) { return se->cfs_rq; }
static inline struct cfs_rq *group_cfs_rq(struct sched_entity *se) { return se->my_q; }
static inline struct cfs_rq *task_cfs_rq(struct task_struct *p) { return p->se.cfs_rq; }
static inline struct sched_entity *parent_entity(struct sched_entity *se) { return se->parent; }

#define for_each_sched_entity(se) for (; se; se = se->parent)

static inline bool task_has_idle_policy(const struct task_struct *p) { return p->policy == SCHED_IDLE; }
static inline bool cfs_rq_is_idle(struct cfs_rq *cfs_rq) { return cfs_rq->idle > 0; }

/* An idle-policy task, or a group entity of an idle group. */
static bool se_is_idle(struct sched_entity *se)
{
	if (entity_is_task(se))
		return task_has_idle_policy(task_of(se));
	return cfs_rq_is_idle(group_cfs_rq(se));
}

/* The CPU runs only idle-policy work (so balancing should look for better work at once). */
static bool sched_idle_rq(struct rq *rq)
{
	return rq->nr_running && rq->nr_running == rq->cfs.idle_h_nr_running;
}

/* Walk two entities up until they sit on the same queue, the deeper one first. */
static void find_matching_se(struct sched_entity **se, struct sched_entity **pse)
{
	int se_depth = (*se)->depth, pse_depth = (*pse)->depth;

	while (se_depth > pse_depth) {
		se_depth--;
		*se = parent_entity(*se);
	}
	while (pse_depth > se_depth) {
		pse_depth--;
		*pse = parent_entity(*pse);
	}
	while ((*se)->cfs_rq != (*pse)->cfs_rq) {
		*se = parent_entity(*se);
		*pse = parent_entity(*pse);
	}
}

// ---------------------------------------------------------------------------------------------
// Services of other parts of the scheduler that this class calls at the points where they act.

#define UPDATE_TG 0x1
#define SKIP_AGE_LOAD 0x2
#define DO_ATTACH 0x4
#define DO_DETACH 0x8

/*
 * Not built yet: load tracking and its upkeep (decaying load, runnable and utilisation sums of
 * entities and queues, attach and detach); the averages stay at zero.
 */
static inline void update_load_avg(struct cfs_rq *, struct sched_entity *, int) {}

/* Not built yet: group scheduling; with the single root group there are no group weights to recompute. */
static inline void update_cfs_group(struct sched_entity *) {}

/* Not built yet: utilisation estimates; they stay at zero. */
static inline void util_est_enqueue(struct cfs_rq *, struct task_struct *) {}
static inline void util_est_dequeue(struct cfs_rq *, struct task_struct *) {}
static inline void util_est_update(struct cfs_rq *, struct task_struct *, bool) {}

/*
 * Not built yet: bandwidth control; no queue has a runtime limit, so nothing is charged,
 * throttled or returned.
 */
static inline void account_cfs_rq_runtime(struct cfs_rq *, u64) {}
static inline bool check_cfs_rq_runtime(struct cfs_rq *) { return false; }
static inline void check_enqueue_throttle(struct cfs_rq *) {}
static inline void return_cfs_rq_runtime(struct cfs_rq *) {}

static inline bool cfs_rq_throttled(struct cfs_rq *cfs_rq) { return cfs_rq->throttled; }
static inline bool throttled_hierarchy(struct cfs_rq *cfs_rq) { return cfs_rq->throttle_count; }

/* Not built yet: load balancing; a newly idle CPU pulls nothing. */
static inline int sched_balance_newidle(struct rq *, struct rq_flags *) { return 0; }

/* Not built yet: CPU capacity estimates; no task is too big for its CPU. */
static inline void update_misfit_status(struct task_struct *, struct rq *) {}

/* Group entity's count of queued, not delayed tasks below it. */
static void se_update_runnable(struct sched_entity *se)
{
	if (!entity_is_task(se))
		se->runnable_weight = se->my_q->h_nr_queued - se->my_q->h_nr_delayed;
}

// ---------------------------------------------------------------------------------------------
// Charging run time.

static void update_load_add(struct load_weight *lw, unsigned long inc)
{
	lw->weight += inc;
	lw->inv_weight = 0;
}

static void update_load_sub(struct load_weight *lw, unsigned long dec)
{
	lw->weight -= dec;
	lw->inv_weight = 0;
}

static s64 update_curr_se(struct rq *rq, struct sched_entity *curr)
{
	u64 now = rq_clock_task(rq);
	s64 delta_exec = (s64)(now - curr->exec_start);

	if (unlikely(delta_exec <= 0))
		return delta_exec;
	curr->exec_start = now;
	curr->sum_exec_runtime += (u64)delta_exec;
	return delta_exec;
}

/*
 * The charges every class makes for a task's run time beyond its own entity. Not built yet: the
 * run-time trace event, the thread group's CPU-time sum for process CPU timers, the CPU-accounting
 * controller and the control-group CPU-time statistics.
 */
static inline void update_curr_task(struct task_struct *, s64) {}

extern "C" s64 update_curr_common(struct rq *rq)
{
	struct task_struct *donor = rq->donor;
	s64 delta_exec = update_curr_se(rq, &donor->se);

	if (likely(delta_exec > 0))
		update_curr_task(donor, delta_exec);
	return delta_exec;
}

/* Stop preferring se as the next buddy, at every level where it (or its ancestor) is one. */
static void clear_buddies(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (cfs_rq->next != se)
		return;
	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		if (cfs_rq->next != se)
			break;
		cfs_rq->next = nullptr;
	}
}

/* The waking side asked for se and its ancestors to be preferred, up to the first idle one. */
static void set_next_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se) {
		if (WARN_ON_ONCE(!se->on_rq) || WARN_ON_ONCE(se->sched_delayed))
			return;
		if (se_is_idle(se))
			return;
		cfs_rq_of(se)->next = se;
	}
}

/* The slice protection was cancelled and the entity has used up its claim. */
static bool did_preempt_short(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	if (!sched_feat(PREEMPT_SHORT))
		return false;
	return curr->vlag != (s64)curr->deadline && !entity_eligible(cfs_rq, curr);
}

static noinline void __update_curr(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	struct rq *rq = rq_of(cfs_rq);
	s64 delta_exec;
	bool resched;

	delta_exec = update_curr_se(rq, curr);
	if (unlikely(delta_exec <= 0))
		return;

	curr->vruntime += calc_delta_fair((u64)delta_exec, curr);
	resched = update_deadline(cfs_rq, curr);

	if (entity_is_task(curr)) {
		update_curr_task(task_of(curr), delta_exec);
		// Not built yet: deadline servers; the fair server's budget is not charged.
	}
	account_cfs_rq_runtime(cfs_rq, (u64)delta_exec);

	if (cfs_rq->nr_running == 1)
		return;
	if (resched || did_preempt_short(cfs_rq, curr)) {
		resched_curr(rq);
		clear_buddies(cfs_rq, curr);
	}
}

/*
 * One switch charges the same entity several times at one clock reading (dequeue, pick, put):
 * the repeats find nothing to charge, so they return here without the full call.
 */
// The switch path's callers take the early exits inline, without a call.
static __always_inline void update_curr_inl(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;

	if (unlikely(!curr))
		return;
	if ((s64)(rq_clock_task(rq_of(cfs_rq)) - curr->exec_start) <= 0)
		return;
	__update_curr(cfs_rq, curr);
}

extern "C" void update_curr(struct cfs_rq *cfs_rq)
{
	update_curr_inl(cfs_rq);
}

extern "C" void update_curr_fair(struct rq *rq)
{
	update_curr(cfs_rq_of(&rq->donor->se));
}

// ---------------------------------------------------------------------------------------------
// Reweighting.

#define PELT_DIVIDER_BASE 46718U

static inline void sub_positive(unsigned long *v, unsigned long d) { *v = *v > d ? *v - d : 0; }
static inline void sub_positive_u64(u64 *v, u64 d) { *v = *v > d ? *v - d : 0; }

static void enqueue_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	cfs_rq->avg.load_avg += se->avg.load_avg;
	cfs_rq->avg.load_sum += scale_load_down(se->load.weight) * se->avg.load_sum;
}

static void dequeue_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	sub_positive(&cfs_rq->avg.load_avg, se->avg.load_avg);
	sub_positive_u64(&cfs_rq->avg.load_sum, scale_load_down(se->load.weight) * se->avg.load_sum);
	// Not built yet: load-average upkeep; the floor that keeps load_sum consistent with load_avg.
}

extern "C" void reweight_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, unsigned long weight)
{
	bool curr = cfs_rq->curr == se;
	u64 avruntime = 0;

	if (se->on_rq) {
		update_curr_inl(cfs_rq);
		avruntime = avg_vruntime(cfs_rq);
		if (!curr)
			__dequeue_entity(cfs_rq, se);
		update_load_sub(&cfs_rq->load, se->load.weight);
	}
	dequeue_load_avg(cfs_rq, se);

	reweight_eevdf(se, avruntime, weight);
	se->avg.load_avg = (unsigned long)(scale_load_down(se->load.weight) * se->avg.load_sum /
	                                   (PELT_DIVIDER_BASE + se->avg.period_contrib));
	enqueue_load_avg(cfs_rq, se);

	if (se->on_rq) {
		update_load_add(&cfs_rq->load, se->load.weight);
		if (!curr)
			__enqueue_entity(cfs_rq, se);
	}
}

extern "C" void reweight_task_fair(struct rq *, struct task_struct *p, const struct load_weight *lw)
{
	struct sched_entity *se = &p->se;

	reweight_entity(cfs_rq_of(se), se, lw->weight);
	se->load.inv_weight = lw->inv_weight;
}

// ---------------------------------------------------------------------------------------------
// One level: enqueue and dequeue of an entity on its queue.

static void account_entity_enqueue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_add(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_add(&se->group_node, &rq_of(cfs_rq)->cfs_tasks);
	cfs_rq->nr_running++;
	if (se_is_idle(se))
		cfs_rq->idle_nr_running++;
}

static void account_entity_dequeue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_sub(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_del_init(&se->group_node);
	cfs_rq->nr_running--;
	if (se_is_idle(se))
		cfs_rq->idle_nr_running--;
}

/* Smallest slice among the queue's entities (current one included), or "unlimited". */
static u64 cfs_rq_min_slice(struct cfs_rq *cfs_rq)
{
	struct sched_entity *root = __pick_root_entity(cfs_rq);
	struct sched_entity *curr = cfs_rq->curr;
	u64 min_slice = ~0ULL;

	if (curr && curr->on_rq)
		min_slice = curr->slice;
	if (root && root->min_slice < min_slice)
		min_slice = root->min_slice;
	return min_slice;
}

extern "C" void enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	bool curr = cfs_rq->curr == se;

	// The current entity is placed before its run time is charged, so that charging moves it
	// forward from its new place; any other one is placed against the charged average.
	if (curr)
		place_entity(cfs_rq, se, flags);
	update_curr_inl(cfs_rq);

	update_load_avg(cfs_rq, se, UPDATE_TG | DO_ATTACH);
	se_update_runnable(se);
	update_cfs_group(se);
	if (!curr)
		place_entity(cfs_rq, se, flags);

	account_entity_enqueue(cfs_rq, se);
	if (flags & EQ_MIGRATED)
		se->exec_start = 0;
	if (!curr)
		__enqueue_entity(cfs_rq, se);
	se->on_rq = 1;

	if (cfs_rq->nr_running == 1) {
		check_enqueue_throttle(cfs_rq);
		// Not built yet: group scheduling; the leaf-queue list and the throttled clocks of a
		// queue under a throttled ancestor.
	}
}

static void set_delayed(struct sched_entity *se)
{
	se->sched_delayed = 1;
	if (!entity_is_task(se))
		return;
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		cfs_rq->h_nr_runnable--;
		cfs_rq->h_nr_delayed++;
		if (cfs_rq_throttled(cfs_rq))
			break;
	}
}

static void clear_delayed(struct sched_entity *se)
{
	se->sched_delayed = 0;
	if (!entity_is_task(se))
		return;
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		cfs_rq->h_nr_runnable++;
		cfs_rq->h_nr_delayed--;
		if (cfs_rq_throttled(cfs_rq))
			break;
	}
}

/*
 * Take se off its queue; false when the dequeue was delayed instead: an entity that goes to sleep
 * while it is not eligible (it has received more than its share) stays queued so that its
 * negative lag keeps counting against it until it would have been picked.
 */
extern "C" bool dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	int action = UPDATE_TG;

	update_curr_inl(cfs_rq);
	clear_buddies(cfs_rq, se);

	if (flags & DQ_DELAYED) {
		WARN_ON_ONCE(!se->sched_delayed);
	} else if (sched_feat(DELAY_DEQUEUE) && (flags & DQ_SLEEP) && !(flags & DQ_SPECIAL) &&
	           !__vruntime_eligible(cfs_rq, se->vruntime)) {
		WARN_ON_ONCE(se->sched_delayed);
		update_load_avg(cfs_rq, se, 0);
		set_delayed(se);
		return false;
	}

	if (entity_is_task(se) && task_on_rq_migrating(task_of(se)))
		action |= DO_DETACH;
	update_load_avg(cfs_rq, se, action);
	se_update_runnable(se);

	se->vlag = entity_lag(avg_vruntime(cfs_rq), se);
	// An attribute change (not a sleep) keeps the distance to the deadline for the requeue.
	if (!(flags & DQ_SLEEP)) {
		se->deadline -= se->vruntime;
		se->rel_deadline = 1;
	}

	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	se->on_rq = 0;
	account_entity_dequeue(cfs_rq, se);

	return_cfs_rq_runtime(cfs_rq);
	update_cfs_group(se);

	if (flags & DQ_DELAYED) {
		clear_delayed(se);
		// What it was owed while delayed is not carried into its next run.
		if (sched_feat(DELAY_ZERO) && se->vlag > 0)
			se->vlag = 0;
	}
	return true;
}

/*
 * A delayed entity's task woke before the entity was picked: it stays, placed afresh if owed.
 * Inlined into the wake-up of a delayed task, the common wake-up of a task that slept briefly.
 */
static __always_inline void __requeue_delayed_entity(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	WARN_ON_ONCE(!se->sched_delayed);
	WARN_ON_ONCE(!se->on_rq);

	se->vlag = entity_lag(avg_vruntime(cfs_rq), se);
	if (sched_feat(DELAY_ZERO) && se->vlag > 0) {
		cfs_rq->nr_running--;
		if (se != cfs_rq->curr)
			__dequeue_entity(cfs_rq, se);
		se->vlag = 0;
		place_entity(cfs_rq, se, 0);
		if (se != cfs_rq->curr)
			__enqueue_entity(cfs_rq, se);
		cfs_rq->nr_running++;
	}
	update_load_avg(cfs_rq, se, 0);
	clear_delayed(se);
}

extern "C" void requeue_delayed_entity(struct sched_entity *se)
{
	__requeue_delayed_entity(se);
}

// ---------------------------------------------------------------------------------------------
// Enqueue and dequeue of a task over the hierarchy.

extern "C" void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq;
	u32 rq_h_nr_queued = rq->cfs.h_nr_queued;
	u32 h_idle = task_has_idle_policy(p);
	u32 h_delayed = 0;
	u64 slice = 0;

	lockdep_assert_rq_held(rq);
	if (!(p->se.sched_delayed && (task_on_rq_migrating(p) || (flags & EQ_RESTORE))))
		util_est_enqueue(&rq->cfs, p);

	if (flags & EQ_DELAYED) {
		__requeue_delayed_entity(se);
		return;
	}
	// Not built yet: CPU-frequency hooks; a task leaving I/O wait does not raise the frequency.

	if (!(flags & EQ_WAKEUP) && se->sched_delayed)
		h_delayed = 1;

	for_each_sched_entity(se) {
		if (se->on_rq) {
			if (se->sched_delayed)
				requeue_delayed_entity(se);
			break;
		}
		cfs_rq = cfs_rq_of(se);
		// A group entity takes over the smallest slice below it.
		if (slice) {
			se->slice = slice;
			se->custom_slice = 1;
		}
		enqueue_entity(cfs_rq, se, flags);
		slice = cfs_rq_min_slice(cfs_rq);

		cfs_rq->h_nr_queued++;
		cfs_rq->h_nr_runnable += !h_delayed;
		cfs_rq->idle_h_nr_running += h_idle;
		cfs_rq->h_nr_delayed += h_delayed;
		if (cfs_rq_is_idle(cfs_rq))
			h_idle = 1;
		if (cfs_rq_throttled(cfs_rq))
			return;
		flags = EQ_WAKEUP;
	}

	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
		se_update_runnable(se);
		update_cfs_group(se);
		se->slice = slice;
		if (se != cfs_rq->curr)
			min_vruntime_propagate(se);
		slice = cfs_rq_min_slice(cfs_rq);

		cfs_rq->h_nr_queued++;
		cfs_rq->h_nr_runnable += !h_delayed;
		cfs_rq->idle_h_nr_running += h_idle;
		cfs_rq->h_nr_delayed += h_delayed;
		if (cfs_rq_is_idle(cfs_rq))
			h_idle = 1;
		if (cfs_rq_throttled(cfs_rq))
			return;
	}

	if (!rq_h_nr_queued && rq->cfs.h_nr_queued) {
		// Not built yet: deadline servers; the fair server is not started for the first fair task.
	}
	add_nr_running(rq, 1);
}

/* Completing a delayed dequeue finishes the block that __schedule left to this class. */
static void finish_delayed_dequeue_entity(struct rq *rq, struct task_struct *p)
{
	if (p->sched_contributes_to_load)
		rq->nr_uninterruptible++;
	if (p->in_iowait)
		atomic_inc(&rq->nr_iowait);
	// A concurrent wake-up may take the task over the instant it sees this.
	__atomic_store_n(&p->on_rq, 0, __ATOMIC_RELEASE);
}

/*
 * 1: done; 0: stopped at a throttled queue; -1: the task's own entity was delayed. Inlined into
 * dequeue_task_fair, which every block goes through, to save one call level there.
 */
static __always_inline int __dequeue_entities(struct rq *rq, struct sched_entity *se, int flags)
{
	bool was_sched_idle = sched_idle_rq(rq);
	bool task_sleep = flags & DQ_SLEEP;
	bool task_delayed = flags & DQ_DELAYED;
	struct task_struct *p = nullptr;
	u32 count = 0, h_idle = 0, h_delayed = 0;
	struct cfs_rq *cfs_rq;
	u64 slice = 0;

	if (entity_is_task(se)) {
		p = task_of(se);
		count = 1;
		h_idle = task_has_idle_policy(p);
		if (!task_sleep && !task_delayed && se->sched_delayed)
			h_delayed = 1;
	}

	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		if (!dequeue_entity(cfs_rq, se, flags)) {
			if (p && &p->se == se)
				return -1;
			slice = cfs_rq_min_slice(cfs_rq);
			break;
		}
		if (!h_delayed)
			cfs_rq->h_nr_runnable -= count;
		cfs_rq->h_nr_delayed -= h_delayed;
		cfs_rq->idle_h_nr_running -= h_idle;
		cfs_rq->h_nr_queued -= count;
		if (cfs_rq_is_idle(cfs_rq))
			h_idle = count;
		if (cfs_rq_throttled(cfs_rq))
			return 0;

		if (cfs_rq->load.weight) {
			// Others remain at this level: the walk above only updates.
			slice = cfs_rq_min_slice(cfs_rq);
			se = parent_entity(se);
			if (task_sleep && se && !throttled_hierarchy(cfs_rq))
				set_next_buddy(se);
			break;
		}
		flags |= DQ_SLEEP;
		flags &= ~(DQ_DELAYED | DQ_SPECIAL);
	}

	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
		se_update_runnable(se);
		update_cfs_group(se);
		se->slice = slice;
		if (se != cfs_rq->curr)
			min_vruntime_propagate(se);
		slice = cfs_rq_min_slice(cfs_rq);

		if (!h_delayed)
			cfs_rq->h_nr_runnable -= count;
		cfs_rq->h_nr_delayed -= h_delayed;
		cfs_rq->idle_h_nr_running -= h_idle;
		cfs_rq->h_nr_queued -= count;
		if (cfs_rq_is_idle(cfs_rq))
			h_idle = count;
		if (cfs_rq_throttled(cfs_rq))
			return 0;
	}

	sub_nr_running(rq, count);
	if (unlikely(!was_sched_idle && sched_idle_rq(rq)))
		rq->next_balance = jiffies;

	if (p && task_delayed) {
		WARN_ON_ONCE(!task_sleep);
		WARN_ON_ONCE(p->on_rq != ON_RQ_QUEUED);
		finish_delayed_dequeue_entity(rq, p);
	}
	return 1;
}

extern "C" int dequeue_entities(struct rq *rq, struct sched_entity *se, int flags)
{
	return __dequeue_entities(rq, se, flags);
}

extern "C" bool dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	lockdep_assert_rq_held(rq);
	if (!(p->se.sched_delayed && (task_on_rq_migrating(p) || (flags & DQ_SAVE))))
		util_est_dequeue(&rq->cfs, p);
	util_est_update(&rq->cfs, p, flags & DQ_SLEEP);
	return __dequeue_entities(rq, &p->se, flags) >= 0;
}

// ---------------------------------------------------------------------------------------------
// Picking and switching.

// Inlined into pick_next_task_fair, where every switch between fair tasks makes one current.
static __always_inline void __set_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	clear_buddies(cfs_rq, se);
	if (se->on_rq) {
		__dequeue_entity(cfs_rq, se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
		// Slice protection: the pick keeps this entity while vlag still holds this deadline.
		se->vlag = (s64)se->deadline;
	}
	se->exec_start = rq_clock_task(rq_of(cfs_rq));
	cfs_rq->curr = se;
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

extern "C" void set_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	__set_next_entity(cfs_rq, se);
}

// Inlined into pick_next_task_fair, where every switch between fair tasks puts one entity back.
static __always_inline void __put_prev_entity(struct cfs_rq *cfs_rq, struct sched_entity *prev)
{
	if (prev->on_rq)
		update_curr_inl(cfs_rq);
	check_cfs_rq_runtime(cfs_rq);
	if (prev->on_rq) {
		__enqueue_entity(cfs_rq, prev);
		update_load_avg(cfs_rq, prev, 0);
	}
	cfs_rq->curr = nullptr;
}

extern "C" void put_prev_entity(struct cfs_rq *cfs_rq, struct sched_entity *prev)
{
	__put_prev_entity(cfs_rq, prev);
}

static __always_inline struct sched_entity *pick_next_entity(struct rq *rq, struct cfs_rq *cfs_rq)
{
	struct sched_entity *se;

	// A next buddy is never delayed; it is taken while it is eligible.
	if (sched_feat(PICK_BUDDY) && cfs_rq->next && __vruntime_eligible(cfs_rq, cfs_rq->next->vruntime))
		return cfs_rq->next;

	se = pick_eevdf(cfs_rq);
	if (se && se->sched_delayed) {
		// Its task went to sleep while owing time; now that it would run, it leaves instead.
		dequeue_entities(rq, se, DQ_SLEEP | DQ_DELAYED);
		return nullptr;
	}
	return se;
}

// Inlined into pick_next_task_fair, which every switch to a fair task goes through.
static __always_inline struct task_struct *__pick_task_fair(struct rq *rq)
{
	struct sched_entity *se;
	struct cfs_rq *cfs_rq;

	lockdep_assert_rq_held(rq);
again:
	cfs_rq = &rq->cfs;
	if (!cfs_rq->nr_running)
		return nullptr;
	do {
		if (cfs_rq->curr && cfs_rq->curr->on_rq)
			update_curr_inl(cfs_rq);
		if (unlikely(check_cfs_rq_runtime(cfs_rq)))
			goto again;
		se = pick_next_entity(rq, cfs_rq);
		if (!se)
			goto again;
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);
	return task_of(se);
}

extern "C" struct task_struct *pick_task_fair(struct rq *rq)
{
	return __pick_task_fair(rq);
}

/* The tail of set_next_task_fair, after the entities are current. */
static void __set_next_task_fair(struct rq *rq, struct task_struct *p, bool first)
{
	struct sched_entity *se = &p->se;

	// Most recently run first, for the balancer's choice of what to move.
	if (task_on_rq_queued(p))
		list_move(&se->group_node, &rq->cfs_tasks);
	if (first)
		update_misfit_status(p, rq);
}

extern "C" void set_next_task_fair(struct rq *rq, struct task_struct *p, bool first)
{
	struct sched_entity *se = &p->se;

	lockdep_assert_rq_held(rq);
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		set_next_entity(cfs_rq, se);
		account_cfs_rq_runtime(cfs_rq, 0);
	}
	__set_next_task_fair(rq, p, first);
}

extern "C" void put_prev_task_fair(struct rq *, struct task_struct *prev, struct task_struct *)
{
	struct sched_entity *se = &prev->se;

	for_each_sched_entity(se)
		put_prev_entity(cfs_rq_of(se), se);
}

extern "C" struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	struct sched_entity *se, *pse;
	struct task_struct *p;
	struct cfs_rq *cfs_rq;
	int new_tasks;

again:
	p = __pick_task_fair(rq);
	if (!p)
		goto idle;

	prev->dl_server = nullptr;
	p->dl_server = rq->dl_server;
	rq->dl_server = nullptr;

	if (prev->sched_class != &fair_sched_class) {
		WARN_ON_ONCE(rq->curr != prev);
		if (p != prev) {
			prev->sched_class->put_prev_task(rq, prev, p);
			p->sched_class->set_next_task(rq, p, true);
		}
		return p;
	}
	if (prev == p)
		return p;

	// Switch only the levels that differ: up to the first queue both entities share.
	se = &p->se;
	pse = &prev->se;
	while (se->cfs_rq != pse->cfs_rq) {
		int se_depth = se->depth, pse_depth = pse->depth;

		if (se_depth <= pse_depth) {
			put_prev_entity(cfs_rq_of(pse), pse);
			pse = parent_entity(pse);
		}
		if (se_depth >= pse_depth) {
			set_next_entity(cfs_rq_of(se), se);
			se = parent_entity(se);
		}
	}
	cfs_rq = se->cfs_rq;
	__put_prev_entity(cfs_rq, pse);
	__set_next_entity(cfs_rq, se);
	__set_next_task_fair(rq, p, true);
	return p;

idle:
	if (!rf)
		return nullptr;
	new_tasks = sched_balance_newidle(rq, rf);
	if (new_tasks < 0)
		return PICK_RETRY;
	if (new_tasks > 0)
		goto again;
	return nullptr;
}

extern "C" struct task_struct *__pick_next_task_fair(struct rq *rq, struct task_struct *prev)
{
	return pick_next_task_fair(rq, prev, nullptr);
}

extern "C" int balance_fair(struct rq *rq, struct task_struct *, struct rq_flags *rf)
{
	if (rq->nr_running)
		return 1;
	return sched_balance_newidle(rq, rf) != 0;
}

// ---------------------------------------------------------------------------------------------
// Wake-up preemption, yield, tick.

/* End the running entity's slice protection, so that the pick may choose another entity. */
static void cancel_protect_slice(struct sched_entity *se)
{
	if (se->vlag == (s64)se->deadline)
		se->vlag = (s64)se->deadline + 1;
}

extern "C" void check_preempt_wakeup_fair(struct rq *rq, struct task_struct *p, int)
{
	struct task_struct *curr = rq->curr;
	struct sched_entity *se = &curr->se, *pse = &p->se;
	struct cfs_rq *cfs_rq;
	bool cse_is_idle, pse_is_idle;

	lockdep_assert_rq_held(rq);
	if (unlikely(se == pse))
		return;
	if (unlikely(throttled_hierarchy(cfs_rq_of(pse))))
		return;
	if (test_tsk_need_resched(curr))
		return;
	if (!sched_feat(WAKEUP_PREEMPTION))
		return;

	find_matching_se(&se, &pse);
	WARN_ON_ONCE(!pse);

	// Non-idle work always preempts idle work; idle work never preempts the rest.
	cse_is_idle = se_is_idle(se);
	pse_is_idle = se_is_idle(pse);
	if (cse_is_idle && !pse_is_idle) {
		cancel_protect_slice(se);
		goto preempt;
	}
	if (cse_is_idle != pse_is_idle)
		return;
	// Batch and idle-policy tasks wait for their turn.
	if (p->policy != SCHED_NORMAL)
		return;

	cfs_rq = cfs_rq_of(se);
	update_curr_inl(cfs_rq);
	// A waker with a shorter slice that is due first needs no protection to be waited out.
	if (sched_feat(PREEMPT_SHORT) && pse->slice < se->slice && entity_eligible(cfs_rq, pse) &&
	    (entity_before(pse, se) || !entity_eligible(cfs_rq, se)))
		cancel_protect_slice(se);
	if (pick_eevdf(cfs_rq) == pse)
		goto preempt;
	return;

preempt:
	resched_curr(rq);
}

extern "C" void yield_task_fair(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	struct cfs_rq *cfs_rq = task_cfs_rq(curr);
	struct sched_entity *se = &curr->se;

	lockdep_assert_rq_held(rq);
	if (unlikely(rq->nr_running == 1))
		return;
	clear_buddies(cfs_rq, se);
	update_rq_clock(rq);
	update_curr_inl(cfs_rq);
	// The schedule that follows must not charge this short stretch again.
	rq_clock_skip_update(rq);

	// Give up the rest of the slice: move to the deadline and take the next one.
	if (entity_eligible(cfs_rq, se)) {
		se->vruntime = se->deadline;
		update_deadline(cfs_rq, se);
	}
}

extern "C" bool yield_to_task_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;

	if (!se->on_rq || throttled_hierarchy(cfs_rq_of(se)))
		return false;
	set_next_buddy(se);
	yield_task_fair(rq);
	return true;
}

extern "C" void task_tick_fair(struct rq *rq, struct task_struct *curr, int queued)
{
	struct sched_entity *se = &curr->se;

	lockdep_assert_rq_held(rq);
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		update_curr(cfs_rq);
		update_load_avg(cfs_rq, se, UPDATE_TG);
		update_cfs_group(se);
	}
	// A high-resolution tick comes at the end of the slice.
	if (queued)
		resched_curr(rq);
	update_misfit_status(curr, rq);
}

// ---------------------------------------------------------------------------------------------
// Task life cycle, class and priority changes, migration.

extern "C" void task_fork_fair(struct task_struct *)
{
	// Not built yet: CPU capacity estimates; max_allowed_capacity on capacity-asymmetric systems.
}

/* Record an entity's load as gone from its queue; the queue's owner folds it in later. */
extern "C" void remove_entity_load_avg(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	unsigned long flags;

	if (!cfs_rq)
		return;
	// Not built yet: load tracking; the entity's averages are not aged to the queue's time.
	flags = _raw_spin_lock_irqsave(&cfs_rq->removed.lock);
	++cfs_rq->removed.nr;
	cfs_rq->removed.load_avg += se->avg.load_avg;
	cfs_rq->removed.util_avg += se->avg.util_avg;
	cfs_rq->removed.runnable_avg += se->avg.runnable_avg;
	raw_spin_unlock_irqrestore(&cfs_rq->removed.lock, flags);
}

/* Called after the task's last switch, without its runqueue lock. */
extern "C" void task_dead_fair(struct task_struct *p)
{
	if (p->se.sched_delayed) {
		task_rq_guard guard(p);

		if (p->se.sched_delayed) {
			update_rq_clock(guard.rq());
			dequeue_entities(guard.rq(), &p->se, DQ_SLEEP | DQ_DELAYED);
		}
	}
	remove_entity_load_avg(&p->se);
}

extern "C" void switched_from_fair(struct rq *, struct task_struct *p)
{
	if (!p->se.avg.last_update_time)
		return;
	// Not built yet: load tracking; the task's averages are not detached from its queue.
}

extern "C" void switched_to_fair(struct rq *rq, struct task_struct *p)
{
	// Not built yet: load tracking; the task's averages are not attached to its queue.
	if (!task_on_rq_queued(p))
		return;
	if (task_current(rq, p))
		resched_curr(rq);
	else
		wakeup_preempt(rq, p, 0);
}

extern "C" void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio)
{
	lockdep_assert_rq_held(rq);
	if (!task_on_rq_queued(p))
		return;
	if (rq->cfs.nr_running == 1)
		return;
	if (task_current(rq, p)) {
		if (p->prio > oldprio)
			resched_curr(rq);
	} else {
		wakeup_preempt(rq, p, 0);
	}
}

extern "C" u32 get_rr_interval_fair(struct rq *rq, struct task_struct *p)
{
	if (!rq->cfs.load.weight)
		return 0;
	return (u32)(p->se.slice / (NSEC_PER_SEC / HZ));
}

/* Called during a wake-up migration without the old runqueue's lock. */
extern "C" void migrate_task_rq_fair(struct task_struct *p, int)
{
	struct sched_entity *se = &p->se;

	if (!task_on_rq_migrating(p))
		remove_entity_load_avg(se);
	// The load is attached afresh on the new CPU.
	se->avg.last_update_time = 0;
}

extern "C" void set_task_rq_fair(struct sched_entity *se, struct cfs_rq *prev, struct cfs_rq *next)
{
	if (!se->avg.last_update_time || !prev)
		return;
	// Not built yet: load tracking; the averages are not aged to prev's time before the move.
	se->avg.last_update_time = next->avg.last_update_time;
}

extern "C" int select_task_rq_fair(struct task_struct *p, int, int)
{
	// Not built yet: fair wake-up CPU selection; the task stays on the CPU it was on.
	return (int)task_cpu(p);
}

extern "C" void set_cpus_allowed_fair(struct task_struct *, struct affinity_context *)
{
	// Not built yet: task affinity changes; the common copy of the new mask.
}

extern "C" void rq_online_fair(struct rq *)
{
	update_sysctl();
	// Not built yet: bandwidth control; per-group runtime_enabled of this CPU's queues.
}

extern "C" void rq_offline_fair(struct rq *)
{
	update_sysctl();
	// Not built yet: bandwidth control and group scheduling; unthrottling this CPU's group
	// queues and withdrawing their load contributions.
}

extern "C" void task_change_group_fair(struct task_struct *)
{
	// Not built yet: group scheduling; every task stays in the root group.
}

extern "C" void fair_server_init(struct rq *)
{
	// Not built yet: deadline servers; the fair server and its fair_server_pick_task.
}

extern "C" void __init init_sched_fair_class(void)
{
	// Not built yet: load balancing and bandwidth control; the per-CPU scratch masks, the
	// unthrottling call descriptors and the balancing softirq handler.
}

extern "C" void __init sched_fair_sysctl_init(void)
{
	// Not built yet: sysctl tables; "sched_cfs_bandwidth_slice_us" under "kernel".
}

DEFINE_SCHED_CLASS(fair) = {
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.yield_to_task = yield_to_task_fair,
	.wakeup_preempt = check_preempt_wakeup_fair,
	.balance = balance_fair,
	.pick_task = pick_task_fair,
	.pick_next_task = __pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.set_next_task = set_next_task_fair,
	.select_task_rq = select_task_rq_fair,
	.migrate_task_rq = migrate_task_rq_fair,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_fair,
	.rq_online = rq_online_fair,
	.rq_offline = rq_offline_fair,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_fair,
	.task_fork = task_fork_fair,
	.task_dead = task_dead_fair,
	.switching_to = nullptr,
	.switched_from = switched_from_fair,
	.switched_to = switched_to_fair,
	.reweight_task = reweight_task_fair,
	.prio_changed = prio_changed_fair,
	.get_rr_interval = get_rr_interval_fair,
	.update_curr = update_curr_fair,
	.task_change_group = task_change_group_fair,
};
