// Radix trees: shapes, tags and chunked iteration against a reference, the preload pool, slot
// replacement and deletion during iteration.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "xa_check.h"
#include <zorvo/errno.h>
#include <zorvo/radix-tree.h>

using namespace xa_test;

namespace {

using RadixTree = NodeTest;

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new NodeCacheEnv);

void destroy(struct radix_tree_root *root)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	radix_tree_for_each_slot(slot, root, &iter, 0)
		radix_tree_iter_delete(root, &iter, slot);
	EXPECT_TRUE(radix_tree_empty(root));
}

TEST_F(RadixTree, HeadThenLeaf)
{
	RADIX_TREE(root, GFP_KERNEL);

	ASSERT_EQ(radix_tree_insert(&root, 0, ptr_for(0)), 0);
	EXPECT_EQ(root.xa_head, ptr_for(0)) << "index 0 of an empty tree lives in the head";
	EXPECT_EQ(live_nodes(), 0);
	EXPECT_EQ(radix_tree_insert(&root, 0, ptr_for(9)), -EEXIST);

	ASSERT_EQ(radix_tree_insert(&root, 1, xa_mk_value(1)), 0);
	ASSERT_TRUE(radix_tree_is_internal_node(root.xa_head));
	struct radix_tree_node *leaf = xa_to_node(root.xa_head);
	EXPECT_EQ(leaf->shift, 0);
	EXPECT_EQ(leaf->count, 2);
	EXPECT_EQ(leaf->nr_values, 1);
	EXPECT_EQ(live_nodes(), 1);

	struct radix_tree_node *node;
	void __rcu **slot;
	EXPECT_EQ(__radix_tree_lookup(&root, 1, &node, &slot), xa_mk_value(1));
	EXPECT_EQ(node, leaf);
	EXPECT_EQ(slot, &leaf->slots[1]);
	EXPECT_EQ(radix_tree_lookup_slot(&root, 0), &leaf->slots[0]);
	EXPECT_EQ(radix_tree_lookup_slot(&root, 2), nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 64), nullptr);

	// A mismatching item is not deleted.
	EXPECT_EQ(radix_tree_delete_item(&root, 1, xa_mk_value(2)), nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 1), xa_mk_value(1));
	EXPECT_EQ(radix_tree_delete_item(&root, 1, xa_mk_value(1)), xa_mk_value(1));
	EXPECT_EQ(root.xa_head, ptr_for(0)) << "the leaf shrinks back into the head";
	EXPECT_EQ(live_nodes(), 0);
	EXPECT_EQ(radix_tree_delete(&root, 5), nullptr);
	EXPECT_EQ(radix_tree_delete(&root, 0), ptr_for(0));
	EXPECT_TRUE(radix_tree_empty(&root));

	// Internal words may not be inserted.
	EXPECT_DEATH(radix_tree_insert(&root, 3, xa_mk_internal(77)), "");
}

TEST_F(RadixTree, Tags)
{
	RADIX_TREE(root, GFP_KERNEL);
	for (unsigned long i : {3UL, 70UL, 5000UL})
		ASSERT_EQ(radix_tree_insert(&root, i, ptr_for(i)), 0);

	EXPECT_FALSE(radix_tree_tagged(&root, 1));
	EXPECT_EQ(radix_tree_tag_set(&root, 70, 1), ptr_for(70));
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	EXPECT_EQ(radix_tree_tag_get(&root, 70, 1), 1);
	EXPECT_EQ(radix_tree_tag_get(&root, 3, 1), 0);
	EXPECT_EQ(radix_tree_tag_get(&root, 1UL << 40, 1), 0);
	EXPECT_EQ(radix_tree_tag_get(&root, 70, 2), 0);
	radix_tree_tag_set(&root, 5000, 1);
	EXPECT_EQ(radix_tree_tag_clear(&root, 70, 1), ptr_for(70));
	EXPECT_TRUE(radix_tree_tagged(&root, 1)) << "5000 still carries the tag";
	EXPECT_EQ(radix_tree_tag_clear(&root, 71, 1), nullptr);
	EXPECT_EQ(radix_tree_tag_clear(&root, 1UL << 40, 1), nullptr);
	// Deleting a tagged entry clears its tags.
	EXPECT_EQ(radix_tree_delete(&root, 5000), ptr_for(5000));
	EXPECT_FALSE(radix_tree_tagged(&root, 1));
	check_tree(&root, "tags");

	// Tagging an absent index is a contract violation.
	EXPECT_DEATH(radix_tree_tag_set(&root, 71, 0), "");
	EXPECT_DEATH(radix_tree_tag_set(&root, 1UL << 40, 0), "");

	// Tags on a single head entry live in the root alone.
	RADIX_TREE(small, GFP_KERNEL);
	ASSERT_EQ(radix_tree_insert(&small, 0, ptr_for(1)), 0);
	radix_tree_tag_set(&small, 0, 2);
	EXPECT_EQ(radix_tree_tag_get(&small, 0, 2), 1);
	void *results[4];
	EXPECT_EQ(radix_tree_gang_lookup_tag(&small, results, 0, 4, 2), 1U);
	EXPECT_EQ(results[0], ptr_for(1));
	EXPECT_EQ(radix_tree_gang_lookup(&small, results, 0, 0), 0U);
	radix_tree_delete(&small, 0);
	EXPECT_FALSE(radix_tree_tagged(&small, 2));
	destroy(&root);
}

struct Model {
	std::map<unsigned long, void *> entries;
	std::set<unsigned long> tags[RADIX_TREE_MAX_TAGS];
};

std::vector<unsigned long> gang_all(struct radix_tree_root *root, const Model &model, int tag)
{
	std::vector<unsigned long> got;
	void *results[7];
	void __rcu **slots[7];
	unsigned long next = 0;
	for (;;) {
		unsigned n = tag < 0 ? radix_tree_gang_lookup(root, results, next, 7)
		                     : radix_tree_gang_lookup_tag(root, results, next, 7, tag);
		if (tag >= 0) {
			unsigned ns = radix_tree_gang_lookup_tag_slot(root, slots, next, 7, tag);
			EXPECT_EQ(ns, n);
			for (unsigned k = 0; k < ns && k < n; k++)
				EXPECT_EQ(*slots[k], results[k]);
		}
		if (!n)
			break;
		// Entries are distinct per index here, so each result maps back to its index.
		for (unsigned k = 0; k < n; k++) {
			unsigned long idx = ~0UL;
			for (auto &[i, e] : model.entries)
				if (e == results[k] && i >= next)
					idx = i;
			EXPECT_NE(idx, ~0UL);
			got.push_back(idx);
		}
		if (got.back() == ~0UL)
			break;
		next = got.back() + 1;
	}
	return got;
}

// Random insertions, deletions and tag changes against a map; each kind of iteration returns
// exactly what the model says.
TEST_F(RadixTree, RandomAgainstModel)
{
	for (unsigned seed = 1; seed <= 4; seed++) {
		std::mt19937_64 rng(seed);
		auto pick = [&]() -> unsigned long {
			if (seed % 2)
				return rng() % 400;
			return rng() % 3 ? rng() % 2000 : rng() >> (rng() % 64);
		};
		RADIX_TREE(root, GFP_KERNEL);
		Model model;
		unsigned long serial = 1;

		for (int step = 0; step < 3000; step++) {
			unsigned long i = pick();
			std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
			unsigned op = rng() % 100;
			bool present = model.entries.count(i);
			if (op < 45) {
				void *item = serial % 4 ? ptr_for(serial) : xa_mk_value(serial);
				serial++;
				ASSERT_EQ(radix_tree_insert(&root, i, item), present ? -EEXIST : 0) << where;
				if (!present)
					model.entries[i] = item;
			} else if (op < 70) {
				ASSERT_EQ(radix_tree_delete(&root, i), present ? model.entries[i] : nullptr) << where;
				model.entries.erase(i);
				for (auto &t : model.tags)
					t.erase(i);
			} else if (op < 88) {
				if (!model.entries.empty()) {
					auto it = model.entries.lower_bound(i);
					if (it == model.entries.end())
						it = model.entries.begin();
					unsigned tag = rng() % RADIX_TREE_MAX_TAGS;
					ASSERT_EQ(radix_tree_tag_set(&root, it->first, tag), it->second) << where;
					model.tags[tag].insert(it->first);
				}
			} else {
				unsigned tag = rng() % RADIX_TREE_MAX_TAGS;
				ASSERT_EQ(radix_tree_tag_clear(&root, i, tag), present ? model.entries[i] : nullptr) << where;
				model.tags[tag].erase(i);
			}
			for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++) {
				ASSERT_EQ(radix_tree_tagged(&root, t) != 0, !model.tags[t].empty()) << where;
				ASSERT_EQ(radix_tree_tag_get(&root, i, t), (int)model.tags[t].count(i)) << where;
			}
			if (step % 100 == 0 || step == 2999) {
				check_tree(&root, where);
				// Plain and tagged iteration.
				std::vector<unsigned long> want, got;
				for (auto &[k, e] : model.entries)
					want.push_back(k);
				struct radix_tree_iter iter;
				void __rcu **slot;
				radix_tree_for_each_slot(slot, &root, &iter, 0) {
					ASSERT_EQ(*slot, model.entries.at(iter.index)) << where;
					got.push_back(iter.index);
				}
				ASSERT_EQ(got, want) << where;
				ASSERT_EQ(gang_all(&root, model, -1), want) << where;
				for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++) {
					std::vector<unsigned long> tw(model.tags[t].begin(), model.tags[t].end()), tg;
					radix_tree_for_each_tagged(slot, &root, &iter, 0, t) {
						ASSERT_EQ(*slot, model.entries.at(iter.index)) << where;
						tg.push_back(iter.index);
					}
					ASSERT_EQ(tg, tw) << where << " tag " << t;
					ASSERT_EQ(gang_all(&root, model, t), tw) << where << " tag " << t;
				}
				// Contiguous iteration stops at the first hole.
				unsigned long start = model.entries.empty() ? 0 : model.entries.begin()->first;
				std::vector<unsigned long> cw, cg;
				for (unsigned long k = start; model.entries.count(k); k++) {
					cw.push_back(k);
					if (k == ~0UL)
						break;
				}
				radix_tree_for_each_contig(slot, &root, &iter, start)
					cg.push_back(iter.index);
				ASSERT_EQ(cg, cw) << where << " contiguous from " << start;
			}
			if (::testing::Test::HasFailure())
				return;
		}
		for (auto &[k, e] : model.entries)
			ASSERT_EQ(radix_tree_delete(&root, k), e);
		EXPECT_TRUE(radix_tree_empty(&root));
		for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++)
			EXPECT_FALSE(radix_tree_tagged(&root, t));
		EXPECT_EQ(live_nodes(), 0);
	}
}

// A chunk ending at the last index wraps next_index to 0, which ends the iteration.
TEST_F(RadixTree, IterationEndsAtTheLastIndex)
{
	RADIX_TREE(root, GFP_KERNEL);
	for (unsigned long i : {~0UL, ~0UL - 1, ~0UL - 64, 7UL})
		ASSERT_EQ(radix_tree_insert(&root, i, ptr_for(i & 0xff)), 0);
	radix_tree_tag_set(&root, ~0UL, 0);

	std::vector<unsigned long> got;
	struct radix_tree_iter iter;
	void __rcu **slot;
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		got.push_back(iter.index);
		ASSERT_LT(got.size(), 10U);
	}
	EXPECT_EQ(got, (std::vector<unsigned long>{7, ~0UL - 64, ~0UL - 1, ~0UL}));
	got.clear();
	radix_tree_for_each_tagged(slot, &root, &iter, 0, 0) {
		got.push_back(iter.index);
		ASSERT_LT(got.size(), 10U);
	}
	EXPECT_EQ(got, (std::vector<unsigned long>{~0UL}));

	// After the chunk holding the last index, the next call finds nothing.
	radix_tree_iter_init(&iter, ~0UL);
	slot = radix_tree_next_chunk(&root, &iter, 0);
	ASSERT_NE(slot, nullptr);
	EXPECT_EQ(iter.index, ~0UL);
	EXPECT_EQ(iter.next_index, 0UL);
	EXPECT_EQ(radix_tree_next_chunk(&root, &iter, 0), nullptr);
	destroy(&root);
}

// Contiguous iteration ends at the first hole, also when the hole starts a new chunk.
TEST_F(RadixTree, ContiguousIterationStopsAtHoles)
{
	RADIX_TREE(root, GFP_KERNEL);
	for (unsigned long i = 0; i < 128; i++)
		ASSERT_EQ(radix_tree_insert(&root, i, ptr_for(i)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 129, ptr_for(129)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 200, ptr_for(200)), 0);
	struct Case {
		unsigned long start;
		std::vector<unsigned long> want;
	};
	std::vector<unsigned long> all;
	for (unsigned long i = 60; i < 128; i++)
		all.push_back(i);
	for (const Case &c : {Case{60, all}, Case{128, {}}, Case{129, {129}}, Case{130, {}}, Case{200, {200}}}) {
		std::vector<unsigned long> got;
		struct radix_tree_iter iter;
		void __rcu **slot;
		radix_tree_for_each_contig(slot, &root, &iter, c.start) {
			got.push_back(iter.index);
			ASSERT_LT(got.size(), 200U);
		}
		EXPECT_EQ(got, c.want) << "from " << c.start;
	}
	destroy(&root);
}

// Deleting, clearing tags and resuming inside an iteration.
TEST_F(RadixTree, ChangesDuringIteration)
{
	RADIX_TREE(root, GFP_KERNEL);
	std::mt19937_64 rng(4);
	std::set<unsigned long> keys;
	while (keys.size() < 700)
		keys.insert(keys.size() < 500 ? rng() % 5000 : rng());
	for (unsigned long k : keys) {
		ASSERT_EQ(radix_tree_insert(&root, k, ptr_for(k & 0xfffff)), 0);
		if (k % 3 == 0)
			radix_tree_tag_set(&root, k, 1);
	}

	// Clear every tag through the iterator.
	struct radix_tree_iter iter;
	void __rcu **slot;
	size_t tagged = 0;
	radix_tree_for_each_tagged(slot, &root, &iter, 0, 1) {
		radix_tree_iter_tag_clear(&root, &iter, 1);
		tagged++;
	}
	EXPECT_EQ(tagged, (size_t)std::count_if(keys.begin(), keys.end(), [](unsigned long k) { return k % 3 == 0; }));
	EXPECT_FALSE(radix_tree_tagged(&root, 1));
	check_tree(&root, "tags cleared");

	// Resume after every entry (as when dropping a lock): nothing missed, nothing twice.
	std::vector<unsigned long> seen;
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		seen.push_back(iter.index);
		slot = radix_tree_iter_resume(slot, &iter);
		ASSERT_LE(seen.size(), keys.size());
	}
	EXPECT_EQ(seen, std::vector<unsigned long>(keys.begin(), keys.end()));

	// Delete every other entry while walking, then the rest; freed chunks are never touched again.
	size_t n = 0;
	radix_tree_for_each_slot(slot, &root, &iter, 0)
		if (n++ % 2)
			radix_tree_iter_delete(&root, &iter, slot);
	check_tree(&root, "half deleted");
	destroy(&root);
	EXPECT_EQ(live_nodes(), 0);
}

// Non-sleeping insertion draws on the preload pool when the cache has nothing.
TEST_F(RadixTree, PreloadPool)
{
	RADIX_TREE(root, GFP_ATOMIC);
	FailGuard fail(Fail::nowait);

	EXPECT_EQ(radix_tree_insert(&root, ~0UL, ptr_for(1)), -ENOMEM);
	check_tree(&root, "failed insert", true);

	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(live_nodes() - (long)count_nodes(&root), (long)RADIX_TREE_PRELOAD_SIZE);
	ASSERT_EQ(radix_tree_insert(&root, ~0UL, ptr_for(1)), 0);
	radix_tree_preload_end();
	EXPECT_EQ(radix_tree_lookup(&root, ~0UL), ptr_for(1));
	long pooled = live_nodes() - (long)count_nodes(&root);
	EXPECT_LT(pooled, (long)RADIX_TREE_PRELOAD_SIZE);
	EXPECT_GE(pooled, (long)RADIX_TREE_PRELOAD_SIZE - 11);

	// Topping up allocates only what is missing; a non-sleeping preload warns (once) and fills
	// nothing here; the conditional form does nothing for it.
	ASSERT_EQ(__radix_tree_preload(GFP_KERNEL, RADIX_TREE_PRELOAD_SIZE), 0);
	EXPECT_EQ(live_nodes() - (long)count_nodes(&root), (long)RADIX_TREE_PRELOAD_SIZE);
	unsigned warns = zorvo_host_warn_count;
	EXPECT_EQ(radix_tree_maybe_preload(GFP_NOWAIT), 0);
	EXPECT_EQ(zorvo_host_warn_count, warns);
	radix_tree_preload(GFP_NOWAIT);
	EXPECT_EQ(zorvo_host_warn_count, warns + 1);

	// The pool of a CPU that goes away is freed.
	radix_tree_cpu_dead(0);
	check_tree(&root, "pool freed", true);
	radix_tree_delete(&root, ~0UL);
	EXPECT_TRUE(radix_tree_empty(&root));
	EXPECT_EQ(live_nodes(), 0);
}

TEST_F(RadixTree, ReplaceSlot)
{
	RADIX_TREE(root, GFP_KERNEL);
	// The head slot may change occupancy.
	radix_tree_replace_slot(&root, (void __rcu **)&root.xa_head, ptr_for(1));
	EXPECT_EQ(radix_tree_lookup(&root, 0), ptr_for(1));

	ASSERT_EQ(radix_tree_insert(&root, 9, ptr_for(9)), 0);
	void __rcu **slot = radix_tree_lookup_slot(&root, 9);
	ASSERT_NE(slot, nullptr);
	radix_tree_replace_slot(&root, slot, ptr_for(10));
	EXPECT_EQ(radix_tree_lookup(&root, 9), ptr_for(10));

	// Elsewhere an occupancy or value-count change cannot be recorded: warned and refused.
	unsigned warns = zorvo_host_warn_count;
	radix_tree_replace_slot(&root, slot, nullptr);
	radix_tree_replace_slot(&root, slot, xa_mk_value(3));
	EXPECT_GT(zorvo_host_warn_count, warns);
	EXPECT_EQ(radix_tree_lookup(&root, 9), ptr_for(10));
	check_tree(&root, "refused replace");

	// With its node, replacing by NULL empties the slot and frees what became empty; once the
	// last node goes, no root tag is left behind.
	radix_tree_delete(&root, 0);
	radix_tree_tag_set(&root, 9, 2);
	struct radix_tree_node *node;
	ASSERT_EQ(__radix_tree_lookup(&root, 9, &node, &slot), ptr_for(10));
	__radix_tree_replace(&root, node, slot, nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 9), nullptr);
	EXPECT_TRUE(radix_tree_empty(&root));
	EXPECT_FALSE(radix_tree_tagged(&root, 2));
	EXPECT_EQ(live_nodes(), 0);
	destroy(&root);
}

} // namespace
