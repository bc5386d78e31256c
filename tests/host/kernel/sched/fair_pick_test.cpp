// The fair class's entity arithmetic over a simulated queue: the fair delta, the floored average
// and eligibility, lag clamping and its survival across dequeue and enqueue, placement, deadlines,
// slice protection, reweighting, the base slice, and random runs of the pick and the augmented
// tree against a plain list scanned with exact arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "../../../../kernel/sched/cfs_rq.h"
#include <zorvo/cpumask.h>

namespace {

constexpr unsigned long kNice0 = NICE_0_LOAD;
// The enqueue flag of a new task's first enqueue (the runqueue header, which also pulls in the
// task record, does not mix with the host C library's signal headers here).
constexpr int EQ_INITIAL = 0x80;
// Unscaled weights of a spread of nice levels (-20, -5, 0, 5, 19) and of the idle policy.
constexpr unsigned long kWeights[] = {88761, 3121, 1024, 335, 15, 3};

struct Queue {
	struct cfs_rq q {};
	std::vector<std::unique_ptr<sched_entity>> pool;

	Queue() { init_cfs_rq(&q); }

	sched_entity *make(unsigned long weight, u64 slice = SCHED_BASE_SLICE_NS)
	{
		pool.push_back(std::make_unique<sched_entity>());
		sched_entity *se = pool.back().get();
		se->load.weight = scale_load(weight);
		se->slice = slice;
		RB_CLEAR_NODE(&se->run_node);
		return se;
	}
	// An entity put straight into the tree at a given vruntime and deadline.
	sched_entity *insert_at(unsigned long weight, u64 vruntime, u64 deadline)
	{
		sched_entity *se = make(weight);
		se->vruntime = vruntime;
		se->deadline = deadline;
		enqueue(se);
		return se;
	}
	void enqueue(sched_entity *se)
	{
		__enqueue_entity(&q, se);
		se->on_rq = 1;
		q.nr_running++;
	}
	void dequeue(sched_entity *se)
	{
		__dequeue_entity(&q, se);
		se->on_rq = 0;
		q.nr_running--;
	}
	// Join with placement, as an enqueue does for an entity that is not current.
	void join(sched_entity *se, int flags = 0)
	{
		place_entity(&q, se, flags);
		enqueue(se);
	}
	// Leave with the lag saved, as a sleeping dequeue does.
	void leave(sched_entity *se)
	{
		se->vlag = entity_lag(avg_vruntime(&q), se);
		dequeue(se);
	}
	// Make a tree entity current, with its slice protected.
	void set_curr(sched_entity *se)
	{
		__dequeue_entity(&q, se);
		q.curr = se;
		se->vlag = (s64)se->deadline;
	}
	void put_curr()
	{
		sched_entity *se = q.curr;
		q.curr = nullptr;
		if (se->on_rq)
			__enqueue_entity(&q, se);
	}
};

s64 key(const Queue &f, const sched_entity *se) { return (s64)(se->vruntime - f.q.zero_vruntime); }

TEST(FairDelta, MatchesDivisionByWeight)
{
	Queue f;
	for (unsigned long w : kWeights) {
		for (u64 delta : {1ULL, 999ULL, 700000ULL, 10000000ULL, 3000000000ULL}) {
			sched_entity *se = f.make(w);
			u64 got = calc_delta_fair(delta, se);
			long double exact = (long double)delta * 1024 / w;
			if (w == 1024) {
				EXPECT_EQ(got, delta) << "nice 0 gains exactly its wall time";
			} else {
				EXPECT_NE(se->load.inv_weight, 0u) << "the reciprocal is cached";
			}
			EXPECT_LE(got, exact + 1) << "weight " << w << " delta " << delta;
			EXPECT_GE(got, exact * (1 - 1e-6L) - 1) << "weight " << w << " delta " << delta;
		}
	}
	// A reciprocal given by the caller (the nice table's) is used as it is.
	struct load_weight lw = {scale_load(1024), 4194304};
	EXPECT_EQ(__calc_delta(1000, kNice0, &lw), 1000u);
	struct load_weight zero = {0, 0};
	__calc_delta(1, kNice0, &zero);
	EXPECT_EQ(zero.inv_weight, 0xffffffffu);
}

TEST(FairAverage, FlooredAndReCentred)
{
	Queue f;
	u64 z = f.q.zero_vruntime;
	f.insert_at(1024, z - 3, z + 1000);
	f.insert_at(1024, z, z + 2000);
	u64 v = avg_vruntime(&f.q);
	EXPECT_EQ((s64)(v - z), -2) << "(-3 + 0) / 2 floors to -2";
	EXPECT_EQ(f.q.zero_vruntime, v) << "the origin moves to the average";
	EXPECT_EQ(f.q.avg_vruntime, (s64)1024 * (-1) + 1024 * 2) << "keys follow the origin";

	// An entity at the average is eligible; one unit later it is not.
	sched_entity probe{};
	probe.vruntime = v;
	EXPECT_TRUE(entity_eligible(&f.q, &probe));
	EXPECT_FALSE(vruntime_eligible(&f.q, v + 1));
	EXPECT_TRUE(vruntime_eligible(&f.q, v - 1000));
}

TEST(FairAverage, CurrentEntityCountsOnlyWhileQueued)
{
	Queue f;
	u64 z = f.q.zero_vruntime;
	sched_entity *a = f.insert_at(1024, z, z + 10);
	sched_entity *b = f.insert_at(1024, z + 4000, z + 20);
	f.set_curr(b);
	EXPECT_EQ((s64)(avg_vruntime(&f.q) - z), 2000);
	EXPECT_FALSE(entity_eligible(&f.q, b));
	b->on_rq = 0;
	EXPECT_EQ(avg_vruntime(&f.q), a->vruntime) << "an unqueued current entity is left out";
	EXPECT_TRUE(entity_eligible(&f.q, a));
}

TEST(FairLag, ClampedToTwoSlicesOrATick)
{
	struct Case {
		unsigned long weight;
		u64 slice;
		s64 offset; // avruntime - vruntime
		s64 expect;
	} cases[] = {
		{1024, 700000, 3000000, 3000000},            // within the bound
		{1024, 700000, 20000000, 10000000},          // a tick bounds short slices
		{1024, 700000, -20000000, -10000000},
		{1024, 8000000, 20000000, 16000000},         // two long slices bound it
		{335, 700000, 50000000, 10000000LL * 1024 / 335}, // bound in the entity's virtual time
	};
	for (const Case &c : cases) {
		sched_entity se{};
		se.load.weight = scale_load(c.weight);
		se.slice = c.slice;
		se.vruntime = 123456789;
		s64 got = entity_lag(se.vruntime + (u64)c.offset, &se);
		// The bound is converted in fixed point: within a millionth.
		EXPECT_NEAR((double)got, (double)c.expect, std::abs(c.expect) * 1e-6 + 1)
			<< "weight " << c.weight << " offset " << c.offset;
	}
}

TEST(FairPlace, LagInflatedSoTheAverageStays)
{
	Queue f;
	u64 z = f.q.zero_vruntime;
	f.insert_at(1024, z + 1000000, z + 5000000);
	f.insert_at(3121, z - 2000000, z + 6000000);
	u64 v0 = avg_vruntime(&f.q);
	s64 load = (s64)f.q.avg_load;

	sched_entity *se = f.make(1024);
	se->vlag = 3000000; // slept 3 ms ahead of its share
	f.join(se);
	s64 expect = 3000000LL * (load + 1024) / load;
	EXPECT_EQ((s64)(v0 - se->vruntime), expect);
	// Measured against the average it moved, the entity's lag is the one it saved.
	u64 v1 = avg_vruntime(&f.q);
	EXPECT_LE(std::abs((s64)(v1 - se->vruntime) - se->vlag), 1);
	EXPECT_LE(std::abs((s64)(v0 - v1) - 3000000LL * 1024 / load), 1);
	EXPECT_EQ(se->deadline, se->vruntime + SCHED_BASE_SLICE_NS);

	// The first entity of an empty queue is placed at the average without lag; a new task gets
	// half a slice.
	Queue g;
	sched_entity *n = g.make(1024);
	n->vlag = 5000000;
	g.join(n, EQ_INITIAL);
	EXPECT_EQ(n->vruntime, g.q.zero_vruntime);
	EXPECT_EQ(n->deadline - n->vruntime, SCHED_BASE_SLICE_NS / 2);

	// A relative deadline is restored around the new vruntime.
	sched_entity *r = g.make(1024);
	r->deadline = 1234;
	r->rel_deadline = 1;
	g.join(r, EQ_INITIAL);
	EXPECT_EQ(r->deadline - r->vruntime, 1234u);
	EXPECT_EQ(r->rel_deadline, 0);
}

TEST(FairPlace, LagSurvivesLeavingAndRejoining)
{
	std::mt19937_64 rng(12345);
	for (int round = 0; round < 200; round++) {
		Queue f;
		u64 z = f.q.zero_vruntime;
		int n = 2 + (int)(rng() % 6);
		std::vector<sched_entity *> es;
		for (int i = 0; i < n; i++) {
			u64 v = z + rng() % 4000000 - 2000000;
			// Weights whose lag bound (a tick or more) exceeds the spread, so nothing is clamped.
			es.push_back(f.insert_at(kWeights[2 + rng() % 3], v, v + 1 + rng() % 3000000));
		}
		sched_entity *se = es[rng() % es.size()];
		s64 w = (s64)scale_load_down(se->load.weight), others = (s64)f.q.avg_load - w;
		// The floored average is off by less than one unit; the weight leaving and coming back
		// scales that by (others + w) / others.
		s64 tolerance = 2 + (others + w) / others;
		u64 v0 = avg_vruntime(&f.q);
		s64 lag0 = (s64)(v0 - se->vruntime);
		f.leave(se);
		ASSERT_EQ(se->vlag, lag0) << "lag within the bound is saved as it is";
		f.join(se);
		EXPECT_LE(std::abs((s64)(avg_vruntime(&f.q) - v0)), tolerance) << "round " << round;
		EXPECT_LE(std::abs((s64)(v0 - se->vruntime) - lag0), tolerance) << "round " << round;
	}
}

TEST(FairDeadline, RenewedOnlyOnceReached)
{
	Queue f;
	sched_entity *se = f.make(335, 3000000);
	se->vruntime = 1000;
	se->deadline = 1001;
	EXPECT_FALSE(update_deadline(&f.q, se));
	EXPECT_EQ(se->deadline, 1001u);
	EXPECT_EQ(se->slice, 3000000u);

	se->vruntime = 1001;
	EXPECT_TRUE(update_deadline(&f.q, se));
	EXPECT_EQ(se->slice, SCHED_BASE_SLICE_NS) << "back to the base slice";
	EXPECT_EQ(se->deadline, 1001 + calc_delta_fair(SCHED_BASE_SLICE_NS, se));

	se->custom_slice = 1;
	se->slice = 300000;
	se->vruntime = se->deadline + 5;
	EXPECT_TRUE(update_deadline(&f.q, se));
	EXPECT_EQ(se->slice, 300000u) << "a custom slice is kept";
	EXPECT_EQ(se->deadline, se->vruntime + calc_delta_fair(300000, se));

	// Across the wrap of virtual time.
	se->vruntime = ~0ULL - 10;
	se->deadline = 5;
	EXPECT_FALSE(update_deadline(&f.q, se));
}

TEST(FairPick, SliceProtectionAndItsCancellation)
{
	Queue f;
	u64 z = f.q.zero_vruntime;
	sched_entity *a = f.insert_at(1024, z, z + 5000);
	sched_entity *b = f.insert_at(1024, z, z + 1000);
	f.set_curr(a);
	EXPECT_EQ(pick_eevdf(&f.q), a) << "protected and eligible: keeps running";
	a->vlag = (s64)a->deadline + 1;
	EXPECT_EQ(pick_eevdf(&f.q), b) << "protection cancelled: earlier deadline wins";

	// One entity: returned without any test, even if not eligible by itself.
	Queue g;
	sched_entity *c = g.insert_at(1024, g.q.zero_vruntime, 7);
	EXPECT_EQ(pick_eevdf(&g.q), c);
	g.set_curr(c);
	EXPECT_EQ(pick_eevdf(&g.q), c);
}

TEST(FairReweight, LagAndDeadlineKeptInRealTime)
{
	Queue f;
	u64 z = f.q.zero_vruntime;
	f.insert_at(1024, z + 3000000, z + 9000000);
	sched_entity *se = f.insert_at(1024, z, z + 700000);
	f.dequeue(se);
	se->on_rq = 1; // queued, taken out of the tree as reweight_entity does
	u64 v = avg_vruntime(&f.q);
	s64 lag = (s64)(v - se->vruntime);
	s64 to_deadline = (s64)(se->deadline - v);
	reweight_eevdf(se, v, scale_load(335));
	EXPECT_EQ((s64)(v - se->vruntime), lag * 1024 / 335);
	EXPECT_EQ((s64)(se->deadline - v), to_deadline * 1024 / 335);
	EXPECT_EQ(se->load.weight, scale_load(335));
	EXPECT_EQ(se->load.inv_weight, 0u);

	sched_entity *off = f.make(1024);
	off->vlag = -1000000;
	reweight_eevdf(off, v, scale_load(3121));
	EXPECT_EQ(off->vlag, -1000000LL * 1024 / 3121);
}

TEST(FairSlice, BaseSliceFollowsCpuCount)
{
	struct Case {
		enum sched_tunable_scaling mode;
		unsigned int cpus;
		unsigned int slice;
	} cases[] = {
		{SCHED_TUNABLESCALING_LOG, 1, 700000},    {SCHED_TUNABLESCALING_LOG, 2, 1400000},
		{SCHED_TUNABLESCALING_LOG, 4, 2100000},   {SCHED_TUNABLESCALING_LOG, 8, 2800000},
		{SCHED_TUNABLESCALING_LOG, 64, 2800000},  {SCHED_TUNABLESCALING_LOG, 3, 1400000},
		{SCHED_TUNABLESCALING_NONE, 8, 700000},   {SCHED_TUNABLESCALING_LINEAR, 4, 2800000},
		{SCHED_TUNABLESCALING_LINEAR, 16, 5600000},
	};
	unsigned int saved_cpus = __num_online_cpus;
	for (const Case &c : cases) {
		sched_tunable_scaling = c.mode;
		__num_online_cpus = c.cpus;
		update_sysctl();
		EXPECT_EQ(sysctl_sched_base_slice, c.slice) << "mode " << c.mode << " cpus " << c.cpus;
	}
	sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;
	__num_online_cpus = saved_cpus;
	update_sysctl();
}

// ---------------------------------------------------------------------------------------------
// Random runs against a reference: the queued entities in a plain list, eligibility computed
// exactly as sum(w_i * (v_i - v)) >= 0, the pick as the first eligible entity in deadline order
// (ties by arrival), the subtree minima recomputed from scratch.

struct Checker {
	Queue &f;
	std::vector<sched_entity *> queued; // in the tree, in arrival order
	std::vector<u64> arrival;           // parallel to queued

	bool eligible(u64 v) const
	{
		__int128 sum = 0;
		for (sched_entity *e : queued)
			sum += (__int128)scale_load_down(e->load.weight) * (s64)(e->vruntime - v);
		sched_entity *c = f.q.curr;
		if (c && c->on_rq)
			sum += (__int128)scale_load_down(c->load.weight) * (s64)(c->vruntime - v);
		return sum >= 0;
	}

	sched_entity *reference_pick() const
	{
		sched_entity *curr = f.q.curr;
		size_t n = queued.size() + (curr && curr->on_rq ? 1 : 0);
		if (n == 1)
			return curr && curr->on_rq ? curr : queued[0];
		if (curr && (!curr->on_rq || !eligible(curr->vruntime)))
			curr = nullptr;
		if (curr && curr->vlag == (s64)curr->deadline)
			return curr;
		sched_entity *best = nullptr;
		u64 best_arrival = 0;
		for (size_t i = 0; i < queued.size(); i++) {
			sched_entity *e = queued[i];
			if (!eligible(e->vruntime))
				continue;
			if (!best || entity_before(e, best) ||
			    (e->deadline == best->deadline && arrival[i] < best_arrival)) {
				best = e;
				best_arrival = arrival[i];
			}
		}
		if (!best || (curr && entity_before(curr, best)))
			best = curr;
		return best;
	}

	// Returns the subtree's minima; checks the node's stored ones and the deadline order.
	void check_node(struct rb_node *node, u64 *min_v, u64 *min_slice, size_t *count)
	{
		sched_entity *se = __node_2_se(node);
		u64 mv = se->vruntime, ms = se->slice;
		for (struct rb_node *child : {node->rb_left, node->rb_right}) {
			if (!child)
				continue;
			ASSERT_EQ(rb_parent(child), node);
			u64 cv, cs;
			check_node(child, &cv, &cs, count);
			if ((s64)(cv - mv) < 0)
				mv = cv;
			ms = std::min(ms, cs);
		}
		if (node->rb_left) {
			ASSERT_FALSE(entity_before(se, __node_2_se(node->rb_left)));
		}
		if (node->rb_right) {
			ASSERT_FALSE(entity_before(__node_2_se(node->rb_right), se));
		}
		ASSERT_EQ(se->min_vruntime, mv);
		ASSERT_EQ(se->min_slice, ms);
		++*count;
		*min_v = mv;
		*min_slice = ms;
	}

	void check()
	{
		size_t count = 0;
		struct rb_node *root = f.q.tasks_timeline.rb_root.rb_node;
		if (root) {
			u64 mv, ms;
			ASSERT_NO_FATAL_FAILURE(check_node(root, &mv, &ms, &count));
		}
		ASSERT_EQ(count, queued.size());
		ASSERT_EQ(f.q.tasks_timeline.rb_leftmost, rb_first(&f.q.tasks_timeline.rb_root));

		__int128 sum = 0;
		u64 load = 0;
		for (sched_entity *e : queued) {
			sum += (__int128)scale_load_down(e->load.weight) * key(f, e);
			load += scale_load_down(e->load.weight);
		}
		ASSERT_EQ((__int128)f.q.avg_vruntime, sum);
		ASSERT_EQ(f.q.avg_load, load);
		for (sched_entity *e : queued)
			ASSERT_EQ(entity_eligible(&f.q, e), eligible(e->vruntime));
	}

	void remove(sched_entity *se)
	{
		auto it = std::find(queued.begin(), queued.end(), se);
		arrival.erase(arrival.begin() + (it - queued.begin()));
		queued.erase(it);
	}
};

TEST(FairPick, RandomRunsMatchReference)
{
	std::mt19937_64 rng(20261218);
	u64 seq = 0;
	for (int run = 0; run < 40; run++) {
		Queue f;
		Checker c{f, {}, {}};
		std::vector<sched_entity *> sleeping;
		for (int i = 0; i < 24; i++)
			sleeping.push_back(f.make(kWeights[rng() % std::size(kWeights)]));

		for (int step = 0; step < 600; step++) {
			unsigned op = (unsigned)(rng() % 8);
			sched_entity *curr = f.q.curr;
			if (op <= 2 && !sleeping.empty()) {
				// Wake: placed at its (random) lag; some with a shared deadline to test ties.
				size_t i = rng() % sleeping.size();
				sched_entity *se = sleeping[i];
				sleeping.erase(sleeping.begin() + (long)i);
				se->vlag = (s64)(rng() % 8000000) - 4000000;
				se->custom_slice = rng() % 3 == 0;
				if (se->custom_slice)
					se->slice = 100000 + rng() % 3000000;
				f.join(se, rng() % 4 == 0 ? EQ_INITIAL : 0);
				if (rng() % 5 == 0 && !c.queued.empty()) {
					// Re-insert with a deadline equal to another's: must go after it.
					__dequeue_entity(&f.q, se);
					se->deadline = c.queued[rng() % c.queued.size()]->deadline;
					__enqueue_entity(&f.q, se);
				}
				c.queued.push_back(se);
				c.arrival.push_back(seq++);
			} else if (op == 3 && !c.queued.empty()) {
				// Sleep of a queued entity that is not running.
				sched_entity *se = c.queued[rng() % c.queued.size()];
				c.remove(se);
				f.leave(se);
				sleeping.push_back(se);
			} else if (op == 4 && curr) {
				// Run the current entity for a while.
				u64 delta = rng() % 3000000;
				curr->vruntime += calc_delta_fair(delta, curr);
				curr->sum_exec_runtime += delta;
				update_deadline(&f.q, curr);
			} else if (op == 5 && curr && rng() % 2) {
				// The current entity sleeps.
				curr->vlag = entity_lag(avg_vruntime(&f.q), curr);
				curr->on_rq = 0;
				f.q.nr_running--;
				f.q.curr = nullptr;
				sleeping.push_back(curr);
			} else if (op == 6) {
				avg_vruntime(&f.q); // re-centre at an arbitrary moment
			} else if (f.q.nr_running) {
				// Schedule: the pick must agree with the reference; switch to it.
				sched_entity *want = c.reference_pick();
				sched_entity *got = pick_eevdf(&f.q);
				ASSERT_EQ(got, want) << "run " << run << " step " << step;
				if (got != curr) {
					if (curr) {
						f.put_curr();
						c.queued.push_back(curr);
						c.arrival.push_back(seq++);
					}
					c.remove(got);
					f.set_curr(got);
				}
			}
			ASSERT_NO_FATAL_FAILURE(c.check()) << "run " << run << " step " << step;
		}
	}
}

} // namespace
