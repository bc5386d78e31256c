// Segmented callback lists: every operation is checked against a model that keeps the four
// segments as plain vectors, and the pointer structure (tails, head, counts) is re-derived by
// walking the list after each step.
#include <gtest/gtest.h>
#include <atomic>
#include <random>
#include <thread>
#include <vector>
#include "../../../../kernel/rcu/rcu_segcblist.h"

namespace {

struct node {
	struct rcu_head rh;
	int id;
};

int id_of(struct rcu_head *rhp) { return ((node *)rhp)->id; }

struct model {
	std::vector<int> seg[RCU_CBLIST_NSEGS];
	unsigned long gp[RCU_CBLIST_NSEGS] = {};
	long len = 0;

	bool rest_empty(int i) const
	{
		for (int j = i + 1; j < RCU_CBLIST_NSEGS; j++)
			if (!seg[j].empty())
				return false;
		return true;
	}
	void enqueue(int id) { seg[3].push_back(id); len++; }
	bool entrain(int id)
	{
		if (!len)
			return false;
		int i = 3;
		while (i > 0 && seg[i].empty())
			i--;
		seg[i].push_back(id);
		len++;
		return true;
	}
	void append(int to, int from)
	{
		seg[to].insert(seg[to].end(), seg[from].begin(), seg[from].end());
		seg[from].clear();
	}
	void advance(unsigned long seq)
	{
		if (rest_empty(0))
			return;
		int i = 1;
		for (; i < 3 && ULONG_CMP_GE(seq, gp[i]); i++)
			append(0, i);
		if (i == 2 && !rest_empty(1)) {
			seg[1] = seg[2];
			seg[2].clear();
			gp[1] = gp[2];
		}
	}
	bool accelerate(unsigned long seq)
	{
		if (rest_empty(0))
			return false;
		int i = 0;
		if (!seg[2].empty() && ULONG_CMP_LT(gp[2], seq))
			i = 2;
		else if (!seg[1].empty() && ULONG_CMP_LT(gp[1], seq))
			i = 1;
		if (rest_empty(i) || i + 1 == 3)
			return false;
		i++;
		for (int j = i + 1; j < 4; j++)
			append(i, j);
		for (int j = i; j < 3; j++)
			gp[j] = seq;
		return true;
	}
};

// Walk the real list and check it holds exactly the model's segments, in order, with each tail
// at its segment's end, each count right, and the waiting segments tagged as the model says.
void check(struct rcu_segcblist *l, const model &m)
{
	struct rcu_head **pp = &l->head;
	for (int s = 0; s < RCU_CBLIST_NSEGS; s++) {
		for (int id : m.seg[s]) {
			ASSERT_NE(*pp, nullptr) << "segment " << s;
			ASSERT_EQ(id_of(*pp), id) << "segment " << s;
			pp = &(*pp)->next;
		}
		ASSERT_EQ(l->tails[s], pp) << "tail of segment " << s;
		ASSERT_EQ(rcu_segcblist_get_seglen(l, s), (long)m.seg[s].size()) << "segment " << s;
		ASSERT_EQ(rcu_segcblist_segempty(l, s), m.seg[s].empty()) << "segment " << s;
		ASSERT_EQ(rcu_segcblist_restempty(l, s), m.rest_empty(s)) << "segment " << s;
		if ((s == 1 || s == 2) && !m.seg[s].empty()) {
			ASSERT_EQ(l->gp_seq[s], m.gp[s]) << "segment " << s;
		}
	}
	ASSERT_EQ(*pp, nullptr);
	ASSERT_EQ(rcu_segcblist_n_cbs(l), m.len);
	ASSERT_EQ(rcu_segcblist_ready_cbs(l), !m.seg[0].empty());
	ASSERT_EQ(rcu_segcblist_pend_cbs(l), !m.rest_empty(0));
	unsigned long next = 0;
	ASSERT_EQ(rcu_segcblist_nextgp(l, &next), !m.rest_empty(0));
}

std::vector<int> ids(struct rcu_cblist *c)
{
	std::vector<int> out;
	struct rcu_head **pp = &c->head;
	for (; *pp; pp = &(*pp)->next)
		out.push_back(id_of(*pp));
	EXPECT_EQ(c->tail, pp);
	EXPECT_EQ(c->len, (long)out.size());
	return out;
}

struct fixture : ::testing::Test {
	struct rcu_segcblist l;
	model m;
	std::vector<node> nodes = std::vector<node>(4096);
	int next_id = 0;

	void SetUp() override { rcu_segcblist_init(&l); }
	struct rcu_head *fresh()
	{
		node *n = &nodes.at(next_id);
		n->id = next_id++;
		n->rh.next = (struct rcu_head *)0x1; // must be overwritten
		return &n->rh;
	}
	void enqueue(int n)
	{
		for (int i = 0; i < n; i++) {
			int id = next_id;
			rcu_segcblist_enqueue(&l, fresh());
			m.enqueue(id);
		}
	}
};

TEST(RcuSeqCompare, OrdersAcrossWrap)
{
	struct { unsigned long a, b; bool lt; } cases[] = {
		{ 0, 1, true }, { 1, 0, false }, { 5, 5, false },
		{ ~0UL, 0, true },		// the counter wrapped: 0 comes after the largest value
		{ 0, ~0UL, false },
		{ ~0UL - 3, 4, true },
		{ 0, ~0UL / 2 + 1, true },	// half the range ahead still counts as later
		{ 0, ~0UL / 2 + 2, false },	// further ahead reads as behind
	};
	for (auto &c : cases) {
		EXPECT_EQ(ULONG_CMP_LT(c.a, c.b), c.lt) << c.a << " < " << c.b;
		EXPECT_EQ(ULONG_CMP_GE(c.a, c.b), !c.lt) << c.a << " >= " << c.b;
	}
}

TEST_F(fixture, EntrainFollowsEverythingAlreadyQueued)
{
	node x{};
	// An empty list has nothing to follow.
	EXPECT_FALSE(rcu_segcblist_entrain(&l, &x.rh));
	ASSERT_NO_FATAL_FAILURE(check(&l, m));

	// Only segment 0 holds callbacks: the marker is ready at once, at its end.
	enqueue(2);
	ASSERT_TRUE(rcu_segcblist_accelerate(&l, 8));
	m.accelerate(8);
	rcu_segcblist_advance(&l, 8);
	m.advance(8);
	ASSERT_EQ(m.seg[0].size(), 2u);
	int id = next_id;
	ASSERT_TRUE(rcu_segcblist_entrain(&l, fresh()));
	ASSERT_TRUE(m.entrain(id));
	ASSERT_NO_FATAL_FAILURE(check(&l, m));
	EXPECT_EQ(m.seg[0].back(), id);

	// With segment 1 tagged and segment 3 untagged, the marker joins segment 3.
	enqueue(1);
	rcu_segcblist_accelerate(&l, 12);
	m.accelerate(12);
	enqueue(1);
	id = next_id;
	ASSERT_TRUE(rcu_segcblist_entrain(&l, fresh()));
	m.entrain(id);
	ASSERT_NO_FATAL_FAILURE(check(&l, m));
	EXPECT_EQ(m.seg[3].back(), id);
}

TEST_F(fixture, AdvanceMovesOnlySegmentsWhoseGracePeriodEnded)
{
	unsigned long base = ~0UL - 5; // the wait segment's number wraps past zero below
	enqueue(2);
	ASSERT_TRUE(rcu_segcblist_accelerate(&l, base + 4));
	m.accelerate(base + 4);
	enqueue(3);
	ASSERT_TRUE(rcu_segcblist_accelerate(&l, base + 8));
	m.accelerate(base + 8);
	enqueue(1);
	ASSERT_NO_FATAL_FAILURE(check(&l, m));
	ASSERT_EQ(m.seg[1].size(), 2u);
	ASSERT_EQ(m.seg[2].size(), 3u);

	rcu_segcblist_advance(&l, base + 3); // one before gp_seq[1]
	ASSERT_NO_FATAL_FAILURE(check(&l, m));
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&l));

	// Equal to gp_seq[1]: segment 1 is done and segment 2 slides down into slot 1.
	rcu_segcblist_advance(&l, base + 4);
	m.advance(base + 4);
	ASSERT_NO_FATAL_FAILURE(check(&l, m));
	EXPECT_EQ(m.seg[0].size(), 2u);
	EXPECT_EQ(m.seg[1].size(), 3u);
	EXPECT_EQ(l.gp_seq[1], base + 8);
	unsigned long next = 0;
	ASSERT_TRUE(rcu_segcblist_nextgp(&l, &next));
	EXPECT_EQ(next, base + 8);

	// Past both (after the wrap): everything tagged is done; the untagged one still waits.
	rcu_segcblist_advance(&l, base + 9);
	m.advance(base + 9);
	ASSERT_NO_FATAL_FAILURE(check(&l, m));
	EXPECT_EQ(m.seg[0].size(), 5u);
	EXPECT_EQ(m.seg[3].size(), 1u);
}

TEST_F(fixture, AccelerateTagsOnlyWhatWaitsTooLong)
{
	// Only segment 3 holds callbacks: they are tagged into slot 1.
	enqueue(2);
	ASSERT_TRUE(rcu_segcblist_accelerate(&l, 8));
	m.accelerate(8);
	ASSERT_NO_FATAL_FAILURE(check(&l, m));
	EXPECT_EQ(m.seg[1].size(), 2u);

	// A later number leaves slot 1 alone: nothing is behind it to tag.
	EXPECT_FALSE(rcu_segcblist_accelerate(&l, 12));
	ASSERT_NO_FATAL_FAILURE(check(&l, m));

	// Segment 2 already waits for an earlier number than asked: segment 3 stays untagged.
	enqueue(1);
	ASSERT_TRUE(rcu_segcblist_accelerate(&l, 12));
	m.accelerate(12);
	enqueue(1);
	EXPECT_FALSE(rcu_segcblist_accelerate(&l, 16));
	ASSERT_NO_FATAL_FAILURE(check(&l, m));
	EXPECT_EQ(m.seg[3].size(), 1u);

	// An earlier number pulls segment 2 and the new callback together into slot 2.
	ASSERT_TRUE(rcu_segcblist_accelerate(&l, 10));
	ASSERT_TRUE(m.accelerate(10));
	ASSERT_NO_FATAL_FAILURE(check(&l, m));
	EXPECT_EQ(m.seg[2].size(), 2u);
	EXPECT_EQ(l.gp_seq[2], 10u);
}

TEST_F(fixture, ExtractAndInsertRoundTripKeepOrder)
{
	enqueue(4);
	rcu_segcblist_accelerate(&l, 4);
	m.accelerate(4);
	rcu_segcblist_advance(&l, 4);
	m.advance(4);
	enqueue(3);
	rcu_segcblist_accelerate(&l, 8);
	m.accelerate(8);
	enqueue(2);

	struct rcu_cblist done, pend;
	rcu_cblist_init(&done);
	rcu_cblist_init(&pend);
	rcu_segcblist_extract_done_cbs(&l, &done);
	EXPECT_EQ(ids(&done), (std::vector<int>{ 0, 1, 2, 3 }));
	EXPECT_EQ(rcu_segcblist_n_cbs(&l), 9); // still counted until invoked
	rcu_segcblist_extract_pend_cbs(&l, &pend);
	EXPECT_EQ(ids(&pend), (std::vector<int>{ 4, 5, 6, 7, 8 }));
	EXPECT_TRUE(rcu_segcblist_empty(&l));
	for (int s = 0; s < RCU_CBLIST_NSEGS; s++)
		EXPECT_EQ(l.tails[s], &l.head);

	// Invoke two of the done callbacks, then new ones become ready before the rest go back.
	struct rcu_head *a = rcu_cblist_dequeue(&done), *b = rcu_cblist_dequeue(&done);
	EXPECT_EQ(id_of(a), 0);
	EXPECT_EQ(id_of(b), 1);
	rcu_segcblist_add_len(&l, -2);
	m = model();
	m.len = 7;
	enqueue(2);
	rcu_segcblist_accelerate(&l, 12);
	m.accelerate(12);
	rcu_segcblist_advance(&l, 12);
	m.advance(12);

	rcu_segcblist_insert_done_cbs(&l, &done);
	m.seg[0].insert(m.seg[0].begin(), { 2, 3 });
	EXPECT_TRUE(rcu_cblist_empty(&done));
	rcu_segcblist_insert_pend_cbs(&l, &pend);
	m.seg[3] = { 4, 5, 6, 7, 8 };
	ASSERT_NO_FATAL_FAILURE(check(&l, m));
}

TEST_F(fixture, MergeMovesEverythingAndResetsSource)
{
	struct rcu_segcblist src;
	rcu_segcblist_init(&src);
	model ms;
	auto enq_src = [&](int n) {
		for (int i = 0; i < n; i++) {
			int id = next_id;
			rcu_segcblist_enqueue(&src, fresh());
			ms.enqueue(id);
		}
	};
	enq_src(2);
	rcu_segcblist_accelerate(&src, 4);
	rcu_segcblist_advance(&src, 4);
	enq_src(3);
	rcu_segcblist_accelerate(&src, 8);
	enq_src(1);
	// dst: one done, one waiting.
	enqueue(1);
	rcu_segcblist_accelerate(&l, 4);
	m.accelerate(4);
	rcu_segcblist_advance(&l, 4);
	m.advance(4);
	enqueue(1);
	rcu_segcblist_accelerate(&l, 8);
	m.accelerate(8);

	rcu_segcblist_merge(&l, &src);
	// Source done callbacks go ahead of the destination's; pending ones queue untagged at the end.
	m.seg[0].insert(m.seg[0].begin(), { 0, 1 });
	m.seg[3] = { 2, 3, 4, 5 };
	m.len += 6;
	ASSERT_NO_FATAL_FAILURE(check(&l, m));
	ASSERT_NO_FATAL_FAILURE(check(&src, model()));
	EXPECT_TRUE(rcu_segcblist_is_enabled(&src));
}

TEST(RcuCblist, DequeueFlushAndEnqueue)
{
	node n[4] = {};
	for (int i = 0; i < 4; i++)
		n[i].id = i;
	struct rcu_cblist c;
	rcu_cblist_init(&c);
	EXPECT_EQ(rcu_cblist_dequeue(&c), nullptr);
	n[0].rh.next = nullptr;
	rcu_cblist_enqueue(&c, &n[0].rh);
	EXPECT_EQ(rcu_cblist_dequeue(&c), &n[0].rh);
	// The last dequeue put tail back at head, so the next enqueue links at the head.
	EXPECT_EQ(c.tail, &c.head);
	n[1].rh.next = nullptr;
	rcu_cblist_enqueue(&c, &n[1].rh);
	n[2].rh.next = nullptr;
	rcu_cblist_enqueue(&c, &n[2].rh);
	EXPECT_EQ(ids(&c), (std::vector<int>{ 1, 2 }));

	// Flush into a list whose old contents are dropped; the source keeps only the given node.
	struct rcu_cblist d;
	rcu_cblist_init(&d);
	rcu_cblist_flush_enqueue(&d, &c, &n[3].rh);
	EXPECT_EQ(ids(&d), (std::vector<int>{ 1, 2 }));
	EXPECT_EQ(ids(&c), (std::vector<int>{ 3 }));
	// An empty source leaves the destination empty with its tail at its own head.
	struct rcu_cblist e;
	rcu_cblist_init(&e);
	rcu_cblist_flush_enqueue(&d, &e, nullptr);
	EXPECT_TRUE(rcu_cblist_empty(&d));
	EXPECT_EQ(d.tail, &d.head);
	EXPECT_EQ(d.len, 0);
}

TEST_F(fixture, DisabledListOffersNothing)
{
	enqueue(1);
	rcu_segcblist_accelerate(&l, 4);
	rcu_segcblist_advance(&l, 4);
	struct rcu_cblist c;
	rcu_cblist_init(&c);
	rcu_segcblist_extract_done_cbs(&l, &c);
	rcu_cblist_dequeue(&c);
	rcu_segcblist_add_len(&l, -1);
	rcu_segcblist_disable(&l);
	EXPECT_FALSE(rcu_segcblist_is_enabled(&l));
	EXPECT_EQ(rcu_segcblist_first_cb(&l), nullptr);
	EXPECT_EQ(rcu_segcblist_first_pend_cb(&l), nullptr);
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&l));
	EXPECT_FALSE(rcu_segcblist_pend_cbs(&l));
}

// Random sequences of every operation, with the grace-period counter crossing the wrap, checked
// step by step against the model. Callbacks are invoked in queue order exactly once.
TEST_F(fixture, RandomOperationsMatchModel)
{
	for (unsigned seed = 1; seed <= 20; seed++) {
		SCOPED_TRACE(seed);
		std::mt19937 rng(seed);
		rcu_segcblist_init(&l);
		m = model();
		next_id = 0;
		unsigned long completed = ~0UL - 4 * 40; // wraps midway
		std::vector<int> invoked;
		for (int step = 0; step < 400 && next_id < 4000; step++) {
			switch (rng() % 8) {
			case 0: case 1:
				enqueue(1 + rng() % 3);
				break;
			case 2: {
				int id = next_id;
				EXPECT_EQ(rcu_segcblist_entrain(&l, fresh()), m.entrain(id));
				break;
			}
			case 3: {
				unsigned long seq = completed + 4 * (1 + rng() % 3);
				EXPECT_EQ(rcu_segcblist_accelerate(&l, seq), m.accelerate(seq));
				break;
			}
			case 4:
				completed += 4;
				[[fallthrough]];
			case 5:
				rcu_segcblist_advance(&l, completed);
				m.advance(completed);
				break;
			case 6: { // invoke some ready callbacks, put the rest back
				struct rcu_cblist c;
				rcu_cblist_init(&c);
				rcu_segcblist_extract_done_cbs(&l, &c);
				ASSERT_EQ(ids(&c), m.seg[0]);
				long n = rng() % (c.len + 1);
				for (long k = 0; k < n; k++) {
					invoked.push_back(id_of(rcu_cblist_dequeue(&c)));
					m.seg[0].erase(m.seg[0].begin());
				}
				rcu_segcblist_add_len(&l, -n);
				m.len -= n;
				rcu_segcblist_insert_done_cbs(&l, &c);
				break;
			}
			case 7: { // take pending callbacks out and back: they lose their tags
				struct rcu_cblist c;
				rcu_cblist_init(&c);
				rcu_segcblist_extract_pend_cbs(&l, &c);
				std::vector<int> pend;
				for (int s = 1; s < 4; s++) {
					pend.insert(pend.end(), m.seg[s].begin(), m.seg[s].end());
					m.seg[s].clear();
				}
				ASSERT_EQ(ids(&c), pend);
				rcu_segcblist_insert_pend_cbs(&l, &c);
				m.seg[3] = pend;
				break;
			}
			}
			ASSERT_NO_FATAL_FAILURE(check(&l, m)) << "step " << step;
		}
		// Callbacks are invoked in the order they were queued.
		for (size_t k = 1; k < invoked.size(); k++)
			ASSERT_LT(invoked[k - 1], invoked[k]);
	}
}

// rcu_barrier reads another CPU's len without locks. While the owner queues, advances and invokes
// callbacks on one thread, a reader on another must always count every callback that has been
// queued and not yet invoked: len rises before a callback is queued and falls only after it ran.
TEST_F(fixture, LocklessLenNeverMissesAQueuedCallback)
{
	std::atomic<long> queued{ 0 }, invoked{ 0 };
	std::atomic<bool> stop{ false };
	std::atomic<long> checks{ 0 };
	long violations = 0;
	std::thread reader([&] {
		while (!stop.load()) {
			long q = queued.load();
			long len = rcu_segcblist_n_cbs(&l);
			long i = invoked.load();
			checks++;
			if (len < q - i)
				violations++;
		}
	});
	unsigned long seq = 0;
	// Run until the reader has sampled plenty of states, however late its thread starts.
	for (int round = 0; round < 20000 || checks.load() < 1000; round++) {
		for (int k = 0; k < 3; k++) {
			node *n = &nodes.at((round * 3 + k) % nodes.size());
			rcu_segcblist_enqueue(&l, &n->rh);
			queued.fetch_add(1);
		}
		rcu_segcblist_accelerate(&l, seq + 4);
		seq += 4;
		rcu_segcblist_advance(&l, seq);
		struct rcu_cblist c;
		rcu_cblist_init(&c);
		rcu_segcblist_extract_done_cbs(&l, &c);
		long n = 0;
		while (rcu_cblist_dequeue(&c)) {
			invoked.fetch_add(1);
			n++;
		}
		rcu_segcblist_add_len(&l, -n);
	}
	stop.store(true);
	reader.join();
	EXPECT_GT(checks, 0);
	EXPECT_EQ(violations, 0);
	EXPECT_EQ(rcu_segcblist_n_cbs(&l), queued.load() - invoked.load());
	EXPECT_EQ(rcu_segcblist_n_cbs(&l), rcu_segcblist_n_segment_cbs(&l));
}

} // namespace
