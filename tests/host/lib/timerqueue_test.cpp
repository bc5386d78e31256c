// Timer queues: expiry order against a sorted reference, the earliest-node cache across adds and
// deletes, insertion order among equal expiries, and refused misuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <zorvo/timerqueue.h>

extern "C" unsigned int zorvo_host_warn_count;

namespace {

struct Node {
	struct timerqueue_node tq;
	int id;
};

std::vector<int> drain_order(struct timerqueue_head *head)
{
	std::vector<int> ids;
	for (struct timerqueue_node *n = timerqueue_getnext(head); n; n = timerqueue_iterate_next(n))
		ids.push_back(reinterpret_cast<Node *>(n)->id);
	return ids;
}

TEST(TimerQueue, ReportsWhenAddedOrRemainingNodeBecomesEarliest)
{
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	Node a{{}, 0}, b{{}, 1}, c{{}, 2};
	for (Node *n : {&a, &b, &c})
		timerqueue_init(&n->tq);
	a.tq.expires = 100;
	b.tq.expires = 200;
	c.tq.expires = 50;

	EXPECT_TRUE(timerqueue_add(&head, &a.tq));  // empty queue
	EXPECT_FALSE(timerqueue_add(&head, &b.tq)); // later
	EXPECT_TRUE(timerqueue_add(&head, &c.tq));  // earlier
	EXPECT_EQ(timerqueue_getnext(&head), &c.tq);

	// Deleting the earliest makes its successor the earliest.
	EXPECT_TRUE(timerqueue_del(&head, &c.tq));
	EXPECT_FALSE(timerqueue_node_queued(&c.tq));
	EXPECT_EQ(timerqueue_getnext(&head), &a.tq);
	EXPECT_TRUE(timerqueue_del(&head, &b.tq));
	EXPECT_EQ(timerqueue_getnext(&head), &a.tq);

	// Deleting the only node leaves an empty queue with no earliest node.
	EXPECT_FALSE(timerqueue_del(&head, &a.tq));
	EXPECT_EQ(timerqueue_getnext(&head), nullptr);
	EXPECT_EQ(timerqueue_iterate_next(nullptr), nullptr);
}

TEST(TimerQueue, OrdersByExpiryKeepingInsertionOrderForEqualExpiries)
{
	std::mt19937 rng(11);
	std::vector<Node> nodes(300);
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	for (int i = 0; i < (int)nodes.size(); i++) {
		nodes[i].id = i;
		timerqueue_init(&nodes[i].tq);
		// Few distinct values (negative ones too: expiries compare signed), so ties are common.
		nodes[i].tq.expires = (ktime_t)(rng() % 40) - 10;
		timerqueue_add(&head, &nodes[i].tq);
	}
	// Remove a third at random: order and cache must survive deletions from the middle.
	std::vector<int> kept;
	for (int i = 0; i < (int)nodes.size(); i++) {
		if (rng() % 3 == 0)
			timerqueue_del(&head, &nodes[i].tq);
		else
			kept.push_back(i);
	}
	std::stable_sort(kept.begin(), kept.end(),
			 [&](int x, int y) { return nodes[x].tq.expires < nodes[y].tq.expires; });
	EXPECT_EQ(drain_order(&head), kept);
}

TEST(TimerQueue, RefusesAddingAQueuedNodeAndDeletingAnUnqueuedOne)
{
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	Node a{{}, 0}, b{{}, 1};
	timerqueue_init(&a.tq);
	timerqueue_init(&b.tq);
	a.tq.expires = 5;
	b.tq.expires = 7;
	timerqueue_add(&head, &a.tq);
	timerqueue_add(&head, &b.tq);

	unsigned int warns = zorvo_host_warn_count;
	EXPECT_FALSE(timerqueue_add(&head, &b.tq));
	EXPECT_GT(zorvo_host_warn_count, warns);

	Node stray{{}, 2};
	timerqueue_init(&stray.tq);
	EXPECT_TRUE(timerqueue_del(&head, &stray.tq));
	// The queue is intact after both refusals.
	EXPECT_EQ(drain_order(&head), (std::vector<int>{0, 1}));
}

} // namespace
