// Lock-less lists and the light-weight queue: emptiness reported by pushes, LIFO order made FIFO
// by reversal, conditional pops, the queue's order across batches, and concurrent producers
// whose nodes are each taken exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <zorvo/llist.h>

namespace {

struct Item {
	struct llist_node node;
	int id;
};

std::vector<int> ids(struct llist_node *n)
{
	std::vector<int> out;
	Item *it;
	llist_for_each_entry(it, n, node)
		out.push_back(it->id);
	return out;
}

TEST(Llist, PushReportsEmptinessAndDelAllReversesToQueuingOrder)
{
	LLIST_HEAD(head);
	Item items[4] = {};
	for (int i = 0; i < 4; i++)
		items[i].id = i;

	EXPECT_TRUE(llist_add(&items[0].node, &head));
	EXPECT_FALSE(llist_add(&items[1].node, &head));
	// A chain 2 -> 3 pushed at once keeps its own order on top.
	items[2].node.next = &items[3].node;
	EXPECT_FALSE(llist_add_batch(&items[2].node, &items[3].node, &head));

	struct llist_node *all = llist_del_all(&head);
	EXPECT_TRUE(llist_empty(&head));
	EXPECT_EQ(ids(all), (std::vector<int>{2, 3, 1, 0}));
	EXPECT_EQ(ids(llist_reverse_order(all)), (std::vector<int>{0, 1, 3, 2}));
	EXPECT_EQ(llist_reverse_order(nullptr), nullptr);
	EXPECT_EQ(llist_del_all(&head), nullptr);
}

TEST(Llist, DelFirstAndDelFirstThis)
{
	LLIST_HEAD(head);
	Item a{{}, 1}, b{{}, 2};

	EXPECT_EQ(llist_del_first(&head), nullptr);
	EXPECT_FALSE(llist_del_first_this(&head, &a.node));
	llist_add(&a.node, &head);
	llist_add(&b.node, &head);
	EXPECT_FALSE(llist_del_first_this(&head, &a.node));	// b is on top
	EXPECT_EQ(head.first, &b.node);
	EXPECT_TRUE(llist_del_first_this(&head, &b.node));
	EXPECT_EQ(llist_del_first(&head), &a.node);
	EXPECT_TRUE(llist_empty(&head));
}

TEST(Lwq, DequeueKeepsFifoAcrossBatches)
{
	struct lwq q;
	lwq_init(&q);
	struct QItem {
		struct lwq_node n;
		int id;
	} items[6];
	for (int i = 0; i < 6; i++)
		items[i].id = i;

	EXPECT_EQ(__lwq_dequeue(&q), nullptr);
	EXPECT_EQ(lwq_dequeue_all(&q), nullptr);
	EXPECT_TRUE(lwq_enqueue(&items[0].n, &q));
	EXPECT_FALSE(lwq_enqueue(&items[1].n, &q));
	EXPECT_FALSE(lwq_enqueue(&items[2].n, &q));
	// Taking one moves the batch to ready; the rest of it must stay ahead of later producers.
	QItem *first = lwq_dequeue(&q, QItem, n);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->id, 0);
	lwq_enqueue(&items[3].n, &q);
	lwq_enqueue(&items[4].n, &q);
	std::vector<int> order;
	for (struct llist_node *n = lwq_dequeue_all(&q); n; n = n->next)
		order.push_back(container_of(n, QItem, n.node)->id);
	EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
	EXPECT_TRUE(lwq_empty(&q));
	EXPECT_TRUE(lwq_enqueue(&items[5].n, &q));
	EXPECT_EQ(lwq_dequeue(&q, QItem, n)->id, 5);
	EXPECT_EQ(__lwq_dequeue(&q), nullptr);
}

// Producers push while a consumer keeps taking the whole list: nothing is lost or duplicated,
// and each producer's nodes come out in its own pushing order once batches are reversed.
TEST(Llist, ConcurrentProducersAgainstDelAll)
{
	constexpr int kThreads = 4, kPer = 20000;
	LLIST_HEAD(head);
	std::vector<Item> items(kThreads * kPer);
	std::atomic<int> running{kThreads};
	std::vector<int> seen(items.size(), 0);
	std::vector<int> last(kThreads, -1);
	bool ordered = true;

	auto consume = [&](struct llist_node *n) {
		for (n = llist_reverse_order(n); n; n = n->next) {
			int id = llist_entry(n, Item, node)->id;
			seen[id]++;
			int t = id / kPer;
			if (id % kPer <= last[t])
				ordered = false;
			last[t] = id % kPer;
		}
	};
	std::vector<std::thread> producers;
	for (int t = 0; t < kThreads; t++)
		producers.emplace_back([&, t] {
			for (int i = 0; i < kPer; i++) {
				Item &it = items[t * kPer + i];
				it.id = t * kPer + i;
				llist_add(&it.node, &head);
			}
			running--;
		});
	while (running.load())
		consume(llist_del_all(&head));
	for (auto &p : producers)
		p.join();
	consume(llist_del_all(&head));

	for (size_t i = 0; i < seen.size(); i++)
		ASSERT_EQ(seen[i], 1) << "node " << i;
	EXPECT_TRUE(ordered);
}

}  // namespace
