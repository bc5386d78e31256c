// Red-black trees: rebalancing against the invariants, order against std::multiset, the augmented
// callbacks against a recomputation, replacement and the traversals.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <zorvo/rbtree.h>
#include <zorvo/rbtree_augmented.h>

namespace {

struct Item {
	struct rb_node rb;
	long key;
	long val;
	long subtree_max;
};

Item *item_of(const struct rb_node *n) { return rb_entry(n, Item, rb); }
long item_val(Item *it) { return it->val; }

RB_DECLARE_CALLBACKS_MAX(static, augment_cb, Item, rb, long, subtree_max, item_val)

int rotations;
void counting_rotate(struct rb_node *old, struct rb_node *new_)
{
	rotations++;
	augment_cb.rotate(old, new_);
}
const struct rb_augment_callbacks counting_cb = {augment_cb.propagate, augment_cb.copy, counting_rotate};

bool item_less(struct rb_node *a, const struct rb_node *b) { return item_of(a)->key < item_of(b)->key; }
int item_cmp_key(const void *key, const struct rb_node *n)
{
	long k = *(const long *)key, nk = item_of(n)->key;
	return (k > nk) - (k < nk);
}

// Checks every red-black invariant, the parent links, the key order and (if asked) the subtree
// maxima below n; returns the black height.
struct Checker {
	bool augmented = false;
	size_t nodes = 0;

	int walk(const struct rb_node *n, const struct rb_node *parent, long lo, long hi)
	{
		if (!n)
			return 1;
		nodes++;
		EXPECT_EQ(rb_parent(n), parent);
		EXPECT_EQ(n->__rb_parent_color & 2, 0UL) << "bit 1 of the parent word must stay clear";
		const Item *it = item_of(n);
		EXPECT_GE(it->key, lo);
		EXPECT_LE(it->key, hi);
		if (rb_is_red(n)) {
			EXPECT_TRUE(!n->rb_left || rb_is_black(n->rb_left)) << "red-red at key " << it->key;
			EXPECT_TRUE(!n->rb_right || rb_is_black(n->rb_right)) << "red-red at key " << it->key;
		}
		int lh = walk(n->rb_left, n, lo, it->key);
		int rh = walk(n->rb_right, n, it->key, hi);
		EXPECT_EQ(lh, rh) << "black heights differ under key " << it->key;
		if (augmented) {
			long m = it->val;
			if (n->rb_left)
				m = std::max(m, item_of(n->rb_left)->subtree_max);
			if (n->rb_right)
				m = std::max(m, item_of(n->rb_right)->subtree_max);
			EXPECT_EQ(it->subtree_max, m) << "stale subtree maximum at key " << it->key;
		}
		return lh + (rb_is_black(n) ? 1 : 0);
	}

	void check(const struct rb_root *root, size_t expect_nodes)
	{
		nodes = 0;
		if (root->rb_node) {
			EXPECT_TRUE(rb_is_black(root->rb_node)) << "root must be black";
		}
		walk(root->rb_node, nullptr, LONG_MIN, LONG_MAX);
		EXPECT_EQ(nodes, expect_nodes);
	}
};

std::vector<long> inorder(const struct rb_root *root)
{
	std::vector<long> keys;
	for (struct rb_node *n = rb_first(root); n; n = rb_next(n))
		keys.push_back(item_of(n)->key);
	return keys;
}

std::vector<long> reverse_order(const struct rb_root *root)
{
	std::vector<long> keys;
	for (struct rb_node *n = rb_last(root); n; n = rb_prev(n))
		keys.push_back(item_of(n)->key);
	return keys;
}

// Augmented insertion: the new value is pushed into the maxima along the descent, then rotations
// keep them right through the rotate callback.
void augmented_insert(Item *it, struct rb_root_cached *root, const struct rb_augment_callbacks *cb)
{
	struct rb_node **link = &root->rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;

	it->subtree_max = it->val;
	while (*link) {
		parent = *link;
		Item *p = item_of(parent);
		if (p->subtree_max < it->val)
			p->subtree_max = it->val;
		if (it->key < p->key) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&it->rb, parent, link);
	rb_insert_augmented_cached(&it->rb, root, leftmost, cb);
}

TEST(RbTree, SmallShapes)
{
	Item a{}, b{}, c{};
	a.key = 1, b.key = 2, c.key = 3;
	struct rb_root_cached root = RB_ROOT_CACHED;

	// The first node becomes a black root; erasing it empties the tree.
	augmented_insert(&a, &root, &counting_cb);
	EXPECT_EQ(root.rb_root.rb_node, &a.rb);
	EXPECT_TRUE(rb_is_black(&a.rb));
	EXPECT_EQ(rb_parent(&a.rb), nullptr);
	rb_erase_augmented_cached(&a.rb, &root, &counting_cb);
	EXPECT_EQ(root.rb_root.rb_node, nullptr);
	EXPECT_EQ(root.rb_leftmost, nullptr);

	// 1, 2, 3 in order: one rotation leaves 2 black at the root with red children.
	rotations = 0;
	augmented_insert(&a, &root, &counting_cb);
	augmented_insert(&b, &root, &counting_cb);
	augmented_insert(&c, &root, &counting_cb);
	EXPECT_EQ(rotations, 1);
	EXPECT_EQ(root.rb_root.rb_node, &b.rb);
	EXPECT_TRUE(rb_is_black(&b.rb));
	EXPECT_EQ(b.rb.rb_left, &a.rb);
	EXPECT_EQ(b.rb.rb_right, &c.rb);
	EXPECT_TRUE(rb_is_red(&a.rb));
	EXPECT_TRUE(rb_is_red(&c.rb));
	EXPECT_EQ(rb_first_cached(&root), &a.rb);

	// Ends of the in-order walk, and an unlinked node.
	EXPECT_EQ(rb_next(&c.rb), nullptr);
	EXPECT_EQ(rb_prev(&a.rb), nullptr);
	EXPECT_EQ(rb_next(&a.rb), &b.rb);
	EXPECT_EQ(rb_prev(&c.rb), &b.rb);
	Item loose{};
	RB_CLEAR_NODE(&loose.rb);
	EXPECT_TRUE(RB_EMPTY_NODE(&loose.rb));
	EXPECT_EQ(rb_next(&loose.rb), nullptr);
	EXPECT_EQ(rb_prev(&loose.rb), nullptr);

	// Post-order: left, right, root, then the end.
	EXPECT_EQ(rb_first_postorder(&root.rb_root), &a.rb);
	EXPECT_EQ(rb_next_postorder(&a.rb), &c.rb);
	EXPECT_EQ(rb_next_postorder(&c.rb), &b.rb);
	EXPECT_EQ(rb_next_postorder(&b.rb), nullptr);
	EXPECT_EQ(rb_next_postorder(nullptr), nullptr);
	struct rb_root empty = RB_ROOT;
	EXPECT_EQ(rb_first_postorder(&empty), nullptr);
	EXPECT_EQ(rb_first(&empty), nullptr);
	EXPECT_EQ(rb_last(&empty), nullptr);
}

// Random insertions (with duplicate keys) and erasures against std::multiset, checking the
// invariants after every step and the cached leftmost node throughout.
TEST(RbTree, RandomAgainstMultiset)
{
	for (unsigned seed = 1; seed <= 6; seed++) {
		std::mt19937 rng(seed);
		const long key_range = seed % 2 ? 50 : 100000;
		std::vector<std::unique_ptr<Item>> live;
		std::multiset<long> model;
		struct rb_root_cached root = RB_ROOT_CACHED;
		Checker checker;

		for (int step = 0; step < 3000; step++) {
			bool insert = live.empty() || rng() % 100 < (step < 1500 ? 65 : 35);
			if (insert) {
				auto it = std::make_unique<Item>();
				it->key = (long)(rng() % key_range);
				rb_add_cached(&it->rb, &root, item_less);
				model.insert(it->key);
				live.push_back(std::move(it));
			} else {
				size_t i = rng() % live.size();
				rb_erase_cached(&live[i]->rb, &root);
				model.erase(model.find(live[i]->key));
				live[i] = std::move(live.back());
				live.pop_back();
			}
			checker.check(&root.rb_root, live.size());
			ASSERT_EQ(rb_first_cached(&root), rb_first(&root.rb_root));
			if (step % 97 == 0 || live.size() < 8) {
				std::vector<long> want(model.begin(), model.end());
				ASSERT_EQ(inorder(&root.rb_root), want);
				std::reverse(want.begin(), want.end());
				ASSERT_EQ(reverse_order(&root.rb_root), want);
			}
			if (::testing::Test::HasFailure())
				FAIL() << "seed " << seed << " step " << step;
		}

		// Lookups by key, including runs of equal keys.
		for (long k = 0; k < 60; k++) {
			long key = (long)(rng() % key_range);
			size_t n = 0;
			struct rb_node *node;
			rb_for_each(node, &key, &root.rb_root, item_cmp_key) {
				EXPECT_EQ(item_of(node)->key, key);
				n++;
			}
			EXPECT_EQ(n, model.count(key));
			EXPECT_EQ(rb_find(&key, &root.rb_root, item_cmp_key) != nullptr, model.count(key) != 0);
		}
	}
}

// Subtree maxima stay equal to a recomputation after every insertion and erasure, whichever
// rotations and erase cases run.
TEST(RbTree, AugmentedMaximaFollowEveryRotation)
{
	for (unsigned seed = 11; seed <= 14; seed++) {
		std::mt19937 rng(seed);
		std::vector<std::unique_ptr<Item>> live;
		struct rb_root_cached root = RB_ROOT_CACHED;
		Checker checker;
		checker.augmented = true;

		rotations = 0;
		for (int step = 0; step < 2500; step++) {
			bool insert = live.empty() || rng() % 100 < (step < 1200 ? 70 : 30);
			if (insert) {
				auto it = std::make_unique<Item>();
				it->key = (long)(rng() % 1000);
				it->val = (long)(rng() % 100000);
				augmented_insert(it.get(), &root, &counting_cb);
				live.push_back(std::move(it));
			} else {
				size_t i = rng() % live.size();
				rb_erase_augmented_cached(&live[i]->rb, &root, &counting_cb);
				live[i] = std::move(live.back());
				live.pop_back();
			}
			checker.check(&root.rb_root, live.size());
			ASSERT_EQ(rb_first_cached(&root), rb_first(&root.rb_root));
			if (::testing::Test::HasFailure())
				FAIL() << "seed " << seed << " step " << step;
		}
		EXPECT_GT(rotations, 100) << "the sequence should have exercised rotations";
	}
}

// Replacing nodes in place keeps shape, colours and order; the RCU form publishes the same way.
TEST(RbTree, ReplaceNodeKeepsTheTree)
{
	std::mt19937 rng(7);
	std::vector<std::unique_ptr<Item>> items;
	struct rb_root_cached root = RB_ROOT_CACHED;
	for (int i = 0; i < 300; i++) {
		auto it = std::make_unique<Item>();
		it->key = (long)(rng() % 1000);
		rb_add_cached(&it->rb, &root, item_less);
		items.push_back(std::move(it));
	}
	std::vector<long> before = inorder(&root.rb_root);
	Checker checker;

	for (int round = 0; round < 200; round++) {
		size_t i = rng() % items.size();
		auto repl = std::make_unique<Item>();
		repl->key = items[i]->key;
		Item *old = items[i].get();
		struct rb_node *old_parent = rb_parent(&old->rb);
		int old_color = rb_color(&old->rb);
		bool was_leftmost = rb_first_cached(&root) == &old->rb;
		if (round % 2)
			rb_replace_node_rcu(&old->rb, &repl->rb, &root.rb_root);
		else
			rb_replace_node_cached(&old->rb, &repl->rb, &root);
		if (round % 2 && was_leftmost)
			root.rb_leftmost = &repl->rb;
		EXPECT_EQ(rb_parent(&repl->rb), old_parent);
		EXPECT_EQ((int)rb_color(&repl->rb), old_color);
		items[i] = std::move(repl);

		checker.check(&root.rb_root, items.size());
		ASSERT_FALSE(::testing::Test::HasFailure()) << "round " << round;
	}
	EXPECT_EQ(inorder(&root.rb_root), before);
	EXPECT_EQ(rb_first_cached(&root), rb_first(&root.rb_root));
	// Every node reachable is one of the current items (the replaced ones are gone).
	std::set<const struct rb_node *> live;
	for (auto &it : items)
		live.insert(&it->rb);
	for (struct rb_node *n = rb_first(&root.rb_root); n; n = rb_next(n))
		EXPECT_EQ(live.count(n), 1U);
}

// A post-order walk visits every node once, children before parents, and allows freeing each
// node as it goes (the sanitizer sees any later touch).
TEST(RbTree, PostorderVisitsChildrenFirstAndAllowsFreeing)
{
	for (int n : {1, 2, 7, 64, 1000}) {
		std::mt19937 rng(n);
		struct rb_root root = RB_ROOT;
		for (int i = 0; i < n; i++) {
			Item *it = new Item{};
			it->key = (long)(rng() % 5000);
			rb_add(&it->rb, &root, item_less);
		}

		std::set<const struct rb_node *> seen;
		for (struct rb_node *node = rb_first_postorder(&root); node; node = rb_next_postorder(node)) {
			if (node->rb_left) {
				EXPECT_EQ(seen.count(node->rb_left), 1U);
			}
			if (node->rb_right) {
				EXPECT_EQ(seen.count(node->rb_right), 1U);
			}
			EXPECT_TRUE(seen.insert(node).second);
		}
		EXPECT_EQ(seen.size(), (size_t)n);
		EXPECT_TRUE(seen.count(root.rb_node));

		Item *pos, *next;
		size_t freed = 0;
		rbtree_postorder_for_each_entry_safe(pos, next, &root, rb) {
			delete pos;
			freed++;
		}
		EXPECT_EQ(freed, (size_t)n);
	}
}

} // namespace
