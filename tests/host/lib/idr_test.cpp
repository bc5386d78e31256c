// IDR and IDA: lowest-free allocation in ranges, cyclic allocation, removal and reuse against
// reference containers, the tree-level free-slot search, preloading, and the IDA's two entry forms.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "xa_check.h"
#include <zorvo/errno.h>
#include <zorvo/idr.h>

using namespace xa_test;

namespace {

using Idr = NodeTest;
using Ida = NodeTest;

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new NodeCacheEnv);

TEST_F(Idr, LowestFreeFromStart)
{
	DEFINE_IDR(idr);
	EXPECT_TRUE(idr_is_empty(&idr));
	for (int want = 0; want < 3; want++)
		EXPECT_EQ(idr_alloc(&idr, ptr_for(want), 0, 0, GFP_KERNEL), want);
	EXPECT_FALSE(idr_is_empty(&idr));
	EXPECT_EQ(idr_find(&idr, 1), ptr_for(1));
	EXPECT_EQ(idr_remove(&idr, 1), ptr_for(1));
	EXPECT_EQ(idr_find(&idr, 1), nullptr);
	EXPECT_EQ(idr_alloc(&idr, ptr_for(7), 0, 0, GFP_KERNEL), 1) << "a removed ID is reused first";
	idr_destroy(&idr);

	// An end of 1 allows only ID 0.
	EXPECT_EQ(idr_alloc(&idr, ptr_for(1), 0, 1, GFP_KERNEL), 0);
	EXPECT_EQ(idr_alloc(&idr, ptr_for(2), 0, 1, GFP_KERNEL), -ENOSPC);
	// A negative start is refused with a warning.
	unsigned warns = zorvo_host_warn_count;
	EXPECT_EQ(idr_alloc(&idr, ptr_for(3), -1, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(zorvo_host_warn_count, warns + 1);
	idr_destroy(&idr);
	EXPECT_EQ(live_nodes(), 0);
}

TEST_F(Idr, Cyclic)
{
	DEFINE_IDR(idr);
	for (int want = 1; want <= 5; want++)
		ASSERT_EQ(idr_alloc_cyclic(&idr, ptr_for(want), 1, 0, GFP_KERNEL), want);
	idr_remove(&idr, 3);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr_for(6), 1, 0, GFP_KERNEL), 6) << "the cursor moves on, 3 waits";

	// At the end of the range the search wraps to the lowest free ID at or above start.
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr_for(7), 1, 8, GFP_KERNEL), 7);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr_for(3), 1, 8, GFP_KERNEL), 3);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr_for(9), 1, 8, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_get_cursor(&idr), 4U);
	idr_destroy(&idr);

	// With no end the cursor wraps after INT_MAX.
	idr_set_cursor(&idr, INT_MAX);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr_for(1), 1, 0, GFP_KERNEL), INT_MAX);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr_for(2), 1, 0, GFP_KERNEL), 1);
	idr_destroy(&idr);
	EXPECT_EQ(live_nodes(), 0);
}

TEST_F(Idr, ReplaceBaseAndNullEntries)
{
	DEFINE_IDR(idr);
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, ptr_for(1), 0)), -ENOENT);
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, ptr_for(1), 12345)), -ENOENT);

	// An ID holding NULL is allocated: replace works, find sees NULL, the ID is not handed out.
	ASSERT_EQ(idr_alloc(&idr, nullptr, 0, 0, GFP_KERNEL), 0);
	ASSERT_EQ(idr_alloc(&idr, ptr_for(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_find(&idr, 0), nullptr);
	EXPECT_EQ(idr_replace(&idr, ptr_for(2), 0), nullptr);
	EXPECT_EQ(idr_find(&idr, 0), ptr_for(2));
	EXPECT_EQ(idr_replace(&idr, nullptr, 0), ptr_for(2));
	EXPECT_EQ(idr_alloc(&idr, ptr_for(3), 0, 0, GFP_KERNEL), 2);
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, ptr_for(1), 3)), -ENOENT);
	// Walks skip it; removing it frees the ID.
	int id = 0;
	EXPECT_EQ(idr_get_next(&idr, &id), ptr_for(1));
	EXPECT_EQ(id, 1);
	EXPECT_EQ(idr_remove(&idr, 0), nullptr);
	EXPECT_EQ(idr_alloc(&idr, ptr_for(4), 0, 0, GFP_KERNEL), 0);
	idr_destroy(&idr);

	// Base 1: ID 0 is never handed out and never found.
	struct idr one;
	idr_init_base(&one, 1);
	EXPECT_EQ(idr_alloc(&one, ptr_for(5), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_alloc(&one, ptr_for(6), 0, 0, GFP_KERNEL), 2);
	EXPECT_EQ(idr_find(&one, 0), nullptr);
	EXPECT_EQ(idr_remove(&one, 0), nullptr);
	EXPECT_EQ(idr_find(&one, 1), ptr_for(5));
	EXPECT_EQ(idr_alloc(&one, ptr_for(7), 0, 1, GFP_KERNEL), -ENOSPC) << "the range lies below the base";
	unsigned long ul = 0;
	EXPECT_EQ(idr_get_next_ul(&one, &ul), ptr_for(5));
	EXPECT_EQ(ul, 1UL);
	idr_destroy(&one);
	EXPECT_EQ(live_nodes(), 0);
}

// The tree-level search on its own, and destroy leaving a reusable root.
TEST_F(Idr, GetFreeAndDestroy)
{
	DEFINE_IDR(idr);
	struct radix_tree_iter iter;
	radix_tree_iter_init(&iter, 0);
	void __rcu **slot = idr_get_free(&idr.idr_rt, &iter, GFP_KERNEL, 100);
	ASSERT_FALSE(IS_ERR(slot));
	ASSERT_TRUE(xa_is_node(idr.idr_rt.xa_head)) << "ID 0 gets a leaf";
	EXPECT_EQ(xa_to_node(idr.idr_rt.xa_head)->shift, 0);
	EXPECT_EQ(slot, &xa_to_node(idr.idr_rt.xa_head)->slots[0]);
	EXPECT_EQ(iter.index, 0UL);
	EXPECT_EQ(iter.next_index, 64UL);
	EXPECT_EQ(iter.tags, ~0UL);

	radix_tree_iter_init(&iter, 50);
	EXPECT_EQ(PTR_ERR(idr_get_free(&idr.idr_rt, &iter, GFP_KERNEL, 40)), -ENOSPC);

	// Growing a full tree: the old top's slot stays marked full in the new top.
	for (int i = 0; i < 300; i++)
		ASSERT_EQ(idr_alloc(&idr, ptr_for(i), 0, 0, GFP_KERNEL), i);
	check_tree(&idr.idr_rt, "300 IDs");
	for (int i = 0; i < 4096; i++)
		ASSERT_EQ(idr_alloc(&idr, ptr_for(i), 300, 0, GFP_KERNEL), 300 + i);
	check_tree(&idr.idr_rt, "4396 IDs");
	EXPECT_GT(live_nodes(), 1);
	idr_destroy(&idr);
	EXPECT_TRUE(idr_is_empty(&idr));
	EXPECT_TRUE(radix_tree_tagged(&idr.idr_rt, IDR_FREE));
	EXPECT_EQ(live_nodes(), 0);
	EXPECT_EQ(idr_alloc(&idr, ptr_for(1), 0, 0, GFP_KERNEL), 0);
	idr_destroy(&idr);

	// A root set up without the IDR flag is repaired with a warning.
	struct idr bare = {};
	INIT_RADIX_TREE(&bare.idr_rt, 0);
	unsigned warns = zorvo_host_warn_count;
	EXPECT_EQ(idr_alloc(&bare, ptr_for(1), 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_alloc(&bare, ptr_for(2), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(zorvo_host_warn_count, warns + 1);
	idr_destroy(&bare);
}

// Random allocation over sparse ranges, cyclic allocation, removal, replacement and the walks,
// against a map of allocated IDs.
TEST_F(Idr, RandomAgainstMap)
{
	for (unsigned seed = 1; seed <= 4; seed++) {
		std::mt19937_64 rng(seed);
		DEFINE_IDR(idr);
		std::map<int, void *> model;
		auto lowest_free = [&](long lo, long hi) -> long {
			auto it = model.lower_bound((int)lo);
			for (long id = lo; id <= hi; id++, ++it)
				if (it == model.end() || it->first != id)
					return id;
			return -1;
		};
		auto pick = [&]() -> int {
			switch (rng() % 4) {
			case 0:
				return (int)(rng() % 100);
			case 1:
				return (int)(rng() % 5000);
			case 2:
				return (int)(INT_MAX - rng() % 200);
			default:
				return (int)(rng() % INT_MAX);
			}
		};

		for (int step = 0; step < 3000; step++) {
			std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
			unsigned op = rng() % 100;
			void *ptr = ptr_for(step + 1);
			if (op < 35) {
				int start = pick();
				long e = (long)start + 1 + (long)(rng() % 300);
				int end = rng() % 4 && e <= INT_MAX ? (int)e : 0;
				long hi = end > 0 ? end - 1 : INT_MAX;
				long want = lowest_free(start, hi);
				int got = idr_alloc(&idr, ptr, start, end, GFP_KERNEL);
				ASSERT_EQ(got, want < 0 ? -ENOSPC : want) << where << " range " << start << ".." << hi;
				if (got >= 0)
					model[got] = ptr;
			} else if (op < 45) {
				int start = (int)(rng() % 50);
				long from = std::max<long>(idr_get_cursor(&idr) > INT_MAX ? 0 : idr_get_cursor(&idr), start);
				long want = lowest_free(from, INT_MAX);
				if (want < 0 && from > start)
					want = lowest_free(start, INT_MAX);
				int got = idr_alloc_cyclic(&idr, ptr, start, 0, GFP_KERNEL);
				ASSERT_EQ(got, want < 0 ? -ENOSPC : want) << where;
				if (got >= 0)
					model[got] = ptr;
			} else if (op < 70 && !model.empty()) {
				auto it = model.lower_bound(pick());
				if (it == model.end())
					it = model.begin();
				ASSERT_EQ(idr_remove(&idr, it->first), it->second) << where;
				model.erase(it);
			} else if (op < 80 && !model.empty()) {
				auto it = model.lower_bound(pick());
				if (it == model.end())
					it = model.begin();
				ASSERT_EQ(idr_replace(&idr, ptr, it->first), it->second) << where;
				it->second = ptr;
			} else {
				int id = pick();
				auto it = model.find(id);
				ASSERT_EQ(idr_find(&idr, id), it == model.end() ? nullptr : it->second) << where;
				if (it == model.end()) {
					ASSERT_EQ(PTR_ERR(idr_replace(&idr, ptr, id)), -ENOENT) << where;
				}
				// The next entry at or after id.
				int next = id;
				auto nit = model.lower_bound(id);
				void *e = idr_get_next(&idr, &next);
				ASSERT_EQ(e, nit == model.end() ? nullptr : nit->second) << where;
				if (nit != model.end()) {
					ASSERT_EQ(next, nit->first) << where;
				}
			}
			if (step % 200 == 0) {
				check_tree(&idr.idr_rt, where);
				std::vector<int> walk;
				void *entry;
				int id;
				idr_for_each_entry(&idr, entry, id) {
					ASSERT_EQ(entry, model.at(id));
					walk.push_back(id);
				}
				ASSERT_EQ(walk.size(), model.size()) << where;
			}
			if (::testing::Test::HasFailure())
				return;
		}
		for (auto &[id, p] : model)
			ASSERT_EQ(idr_remove(&idr, id), p);
		EXPECT_TRUE(idr_is_empty(&idr));
		EXPECT_EQ(live_nodes(), 0);
	}
}

int visit_sum(int id, void *p, void *data)
{
	auto *v = static_cast<std::vector<std::pair<int, void *>> *>(data);
	v->emplace_back(id, p);
	return id == 40 ? 99 : 0;
}

TEST_F(Idr, WalksAndIdsBeyondInt)
{
	DEFINE_IDR(idr);
	for (int id : {3, 40, 41, 7000})
		ASSERT_EQ(idr_alloc(&idr, ptr_for(id), id, id + 1, GFP_KERNEL), id);
	std::vector<std::pair<int, void *>> seen;
	EXPECT_EQ(idr_for_each(&idr, visit_sum, &seen), 99) << "a non-zero result stops the walk";
	ASSERT_EQ(seen.size(), 2U);
	EXPECT_EQ(seen[1].first, 40);

	// An ID above INT_MAX (only reachable through idr_alloc_u32) stops the int walks with a warning.
	u32 big = 0x80000005;
	ASSERT_EQ(idr_alloc_u32(&idr, ptr_for(9), &big, U32_MAX, GFP_KERNEL), 0);
	EXPECT_EQ(big, 0x80000005U);
	unsigned warns = zorvo_host_warn_count;
	int id = 7001;
	EXPECT_EQ(idr_get_next(&idr, &id), nullptr);
	EXPECT_EQ(id, 7001);
	unsigned long ul = 7001;
	EXPECT_EQ(idr_get_next_ul(&idr, &ul), ptr_for(9));
	EXPECT_EQ(ul, 0x80000005UL);
	seen.clear();
	idr_remove(&idr, 40);
	EXPECT_EQ(idr_for_each(&idr, visit_sum, &seen), 0);
	EXPECT_EQ(seen.size(), 3U);
	EXPECT_GT(zorvo_host_warn_count, warns);
	// idr_alloc_u32 never hands out more than fits its 32-bit result.
	u32 top = U32_MAX;
	EXPECT_EQ(idr_alloc_u32(&idr, ptr_for(1), &top, ~0UL, GFP_KERNEL), 0);
	EXPECT_EQ(top, U32_MAX);
	EXPECT_EQ(idr_alloc_u32(&idr, ptr_for(1), &top, ~0UL, GFP_KERNEL), -ENOSPC);
	idr_destroy(&idr);
	EXPECT_EQ(live_nodes(), 0);
}

// Allocation in a non-sleeping section lives on preloaded nodes.
TEST_F(Idr, PreloadForNonSleepingAllocation)
{
	DEFINE_IDR(idr);
	FailGuard fail(Fail::nowait);
	EXPECT_EQ(idr_alloc(&idr, ptr_for(1), 1 << 20, 0, GFP_NOWAIT), -ENOMEM);
	idr_preload(GFP_KERNEL);
	EXPECT_EQ(idr_alloc(&idr, ptr_for(1), 1 << 20, 0, GFP_NOWAIT), 1 << 20);
	idr_preload_end();
	EXPECT_EQ(idr_find(&idr, 1 << 20), ptr_for(1));
	radix_tree_cpu_dead(0);
	idr_destroy(&idr);
	EXPECT_EQ(live_nodes(), 0);
}

// --- IDA ----------------------------------------------------------------------------------------

TEST_F(Ida, SmallSetsStayInValueEntries)
{
	DEFINE_IDA(ida);
	for (int want = 0; want <= 62; want++)
		ASSERT_EQ(ida_alloc_range(&ida, 0, 62, GFP_KERNEL), want);
	EXPECT_TRUE(xa_is_value(xa_load(&ida.xa, 0))) << "63 IDs fit the value entry";
	EXPECT_EQ(xa_load(&ida.xa, 0), xa_mk_value((1UL << 63) - 1));
	EXPECT_EQ(ida_alloc_range(&ida, 0, 62, GFP_KERNEL), -ENOSPC);

	// The 64th ID of the block turns it into a bitmap holding all of them.
	EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 63);
	void *entry = xa_load(&ida.xa, 0);
	ASSERT_FALSE(xa_is_value(entry));
	auto *bitmap = static_cast<struct ida_bitmap *>(entry);
	EXPECT_EQ(bitmap->bitmap[0], ~0UL);
	EXPECT_EQ(bitmap->bitmap[1], 0UL);

	// Freeing all of them empties the array again.
	for (unsigned id = 0; id <= 63; id++)
		ida_free(&ida, id);
	EXPECT_TRUE(ida_is_empty(&ida));

	// A one-ID range.
	EXPECT_EQ(ida_alloc_range(&ida, 5, 5, GFP_KERNEL), 5);
	EXPECT_EQ(ida_alloc_range(&ida, 5, 5, GFP_KERNEL), -ENOSPC);
	// Start bits at 63 or above go straight to a bitmap.
	EXPECT_EQ(ida_alloc_min(&ida, 100, GFP_KERNEL), 100);
	EXPECT_FALSE(xa_is_value(xa_load(&ida.xa, 0)));
	// Beyond the int range.
	EXPECT_EQ(ida_alloc_range(&ida, 0x80000000U, ~0U, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc_range(&ida, INT_MAX, ~0U, GFP_KERNEL), INT_MAX);
	EXPECT_EQ(ida_alloc_range(&ida, INT_MAX, ~0U, GFP_KERNEL), -ENOSPC);
	ida_destroy(&ida);
	EXPECT_TRUE(ida_is_empty(&ida));
	EXPECT_EQ(live_nodes(), 0);
}

TEST_F(Ida, FreeingWhatIsNotAllocatedWarns)
{
	DEFINE_IDA(ida);
	ASSERT_EQ(ida_alloc(&ida, GFP_KERNEL), 0);
	ASSERT_EQ(ida_alloc_min(&ida, 2000, GFP_KERNEL), 2000);
	void *block0 = xa_load(&ida.xa, 0), *block1 = xa_load(&ida.xa, 1);

	for (unsigned id : {1U, 63U, 64U, 1500U, 2001U, 1U << 30}) {
		unsigned warns = zorvo_host_warn_count;
		ida_free(&ida, id);
		EXPECT_EQ(zorvo_host_warn_count, warns + 1) << id;
	}
	unsigned warns = zorvo_host_warn_count;
	ida_free(&ida, 0x80000000U); // outside the int range: ignored quietly
	EXPECT_EQ(zorvo_host_warn_count, warns);
	EXPECT_EQ(xa_load(&ida.xa, 0), block0);
	EXPECT_EQ(xa_load(&ida.xa, 1), block1);
	ida_free(&ida, 0);
	ida_free(&ida, 2000);
	EXPECT_TRUE(ida_is_empty(&ida));
}

// Random ranges and frees against a set; each block's free mark says whether it has room.
TEST_F(Ida, RandomAgainstSet)
{
	for (unsigned seed = 1; seed <= 3; seed++) {
		std::mt19937 rng(seed);
		DEFINE_IDA(ida);
		std::set<unsigned> used;
		auto pick = [&]() -> unsigned {
			switch (rng() % 3) {
			case 0:
				return rng() % 200;
			case 1:
				return rng() % 6000;
			default:
				return INT_MAX - rng() % 3000;
			}
		};
		for (int step = 0; step < 6000; step++) {
			std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
			if (used.empty() || rng() % 100 < 65) {
				unsigned min = pick(), max = min + rng() % 2500;
				if (rng() % 8 == 0)
					max = ~0U;
				long hi = std::min<long>(max, INT_MAX);
				long want = -1;
				for (long id = min; id <= hi; id++)
					if (!used.count((unsigned)id)) {
						want = id;
						break;
					}
				int got = ida_alloc_range(&ida, min, max, GFP_KERNEL);
				ASSERT_EQ(got, want < 0 ? -ENOSPC : want) << where << " range " << min << ".." << max;
				if (got >= 0)
					used.insert(got);
			} else {
				auto it = used.lower_bound(pick());
				if (it == used.end())
					it = used.begin();
				unsigned warns = zorvo_host_warn_count;
				ida_free(&ida, *it);
				ASSERT_EQ(zorvo_host_warn_count, warns) << where;
				used.erase(it);
			}
			if (step % 300 == 0) {
				check_ida_tree(&ida.xa, where);
				// Per block: present iff some ID is used; free mark iff not all 1024 are used.
				std::map<unsigned long, unsigned> per_block;
				for (unsigned id : used)
					per_block[id / 1024]++;
				for (auto &[block, n] : per_block) {
					void *entry = xa_load(&ida.xa, block);
					ASSERT_NE(entry, nullptr) << where;
					ASSERT_EQ(xa_get_mark(&ida.xa, block, XA_FREE_MARK), n < 1024) << where;
					if (xa_is_value(entry)) {
						ASSERT_EQ((unsigned)__builtin_popcountl(xa_to_value(entry)), n) << where;
					}
				}
				unsigned long index;
				void *entry;
				size_t blocks = 0;
				xa_for_each(&ida.xa, index, entry)
					blocks++;
				ASSERT_EQ(blocks, per_block.size()) << where;
			}
			if (::testing::Test::HasFailure())
				return;
		}
		// Fill a whole block: its mark goes, and the next allocation moves on.
		for (unsigned id = 3 * 1024; id < 4 * 1024; id++)
			if (!used.count(id)) {
				ASSERT_EQ(ida_alloc_range(&ida, id, id, GFP_KERNEL), (int)id);
			}
		EXPECT_FALSE(xa_get_mark(&ida.xa, 3, XA_FREE_MARK));
		ida_free(&ida, 3 * 1024 + 500);
		EXPECT_TRUE(xa_get_mark(&ida.xa, 3, XA_FREE_MARK)) << "a freed ID gives its block room again";
		EXPECT_EQ(ida_alloc_range(&ida, 3 * 1024, 4 * 1024 - 1, GFP_KERNEL), 3 * 1024 + 500);
		ida_destroy(&ida);
		EXPECT_TRUE(ida_is_empty(&ida));
		EXPECT_EQ(live_nodes(), 0);
	}
}

// Node memory for the IDA's xarray is found by the sleeping retry; a caller that cannot sleep
// gets -ENOMEM and the IDA stays as it was.
TEST_F(Ida, OutOfMemory)
{
	DEFINE_IDA(ida);
	FailGuard fail(Fail::nowait);
	EXPECT_EQ(ida_alloc_min(&ida, 1 << 25, GFP_NOWAIT), -ENOMEM);
	EXPECT_TRUE(ida_is_empty(&ida));
	EXPECT_EQ(ida_alloc_min(&ida, 1 << 25, GFP_KERNEL), 1 << 25);
	EXPECT_EQ(ida_alloc_min(&ida, 1 << 25, GFP_KERNEL), (1 << 25) + 1);
	check_ida_tree(&ida.xa, "after retries");
	ida_destroy(&ida);
	EXPECT_EQ(live_nodes(), 0);
}

} // namespace
