// XArray: the tree shapes the stores build, random operations against std::map, ID allocation
// against a reference, the out-of-memory protocol, ranges and the cursor operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "xa_check.h"
#include <zorvo/errno.h>
#include <zorvo/xarray.h>

using namespace xa_test;

namespace {

using XArray = NodeTest;

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new NodeCacheEnv);

const unsigned long special_indices[] = {
	0, 1, 2, 62, 63, 64, 65, 4095, 4096, 262143, 262144, (1UL << 32) - 1, 1UL << 32, 1UL << 63,
	(1UL << 63) - 1, ~0UL - 64, ~0UL - 1, ~0UL,
};

struct Model {
	std::map<unsigned long, void *> entries;
	std::set<unsigned long> marks[XA_MAX_MARKS];

	void erase(unsigned long i)
	{
		entries.erase(i);
		for (auto &m : marks)
			m.erase(i);
	}
};

// Everything the array holds, as the iteration interfaces see it, equals the model.
void compare(struct xarray *xa, const Model &model, const std::string &where)
{
	unsigned long index;
	void *entry;
	auto it = model.entries.begin();
	xa_for_each(xa, index, entry) {
		ASSERT_NE(it, model.entries.end()) << where << " extra entry at " << index;
		ASSERT_EQ(index, it->first) << where;
		ASSERT_EQ(entry, it->second) << where;
		++it;
	}
	ASSERT_EQ(it, model.entries.end()) << where << " entry " << it->first << " not found by iteration";

	for (xa_mark_t m = 0; m < XA_MAX_MARKS; m++) {
		auto mit = model.marks[m].begin();
		xa_for_each_marked(xa, index, entry, m) {
			ASSERT_NE(mit, model.marks[m].end()) << where << " extra mark " << m << " at " << index;
			ASSERT_EQ(index, *mit) << where << " mark " << m;
			ASSERT_EQ(entry, model.entries.at(index)) << where;
			++mit;
		}
		ASSERT_EQ(mit, model.marks[m].end()) << where << " mark " << m << " lost";
		EXPECT_EQ(xa_marked(xa, m), !model.marks[m].empty()) << where << " root mark " << m;
	}
	check_tree(xa, where);
}

TEST_F(XArray, ShapesOfSmallArrays)
{
	DEFINE_XARRAY(xa);

	// Index 0 lives in the head without a node.
	EXPECT_EQ(xa_store(&xa, 0, ptr_for(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa.xa_head, ptr_for(1));
	EXPECT_EQ(live_nodes(), 0);
	EXPECT_EQ(xa_load(&xa, 0), ptr_for(1));
	EXPECT_EQ(xa_load(&xa, 1), nullptr);
	// Erasing beyond the tree or a non-zero index of a single-entry array changes nothing.
	EXPECT_EQ(xa_erase(&xa, 1), nullptr);
	EXPECT_EQ(xa_erase(&xa, ~0UL), nullptr);
	EXPECT_EQ(xa.xa_head, ptr_for(1));

	// A second index builds one leaf holding both; erasing shrinks back to the head.
	EXPECT_EQ(xa_store(&xa, 5, ptr_for(5), GFP_KERNEL), nullptr);
	ASSERT_TRUE(xa_is_node(xa.xa_head));
	EXPECT_EQ(xa_to_node(xa.xa_head)->shift, 0);
	EXPECT_EQ(xa_to_node(xa.xa_head)->count, 2);
	check_tree(&xa, "two entries");
	EXPECT_EQ(xa_erase(&xa, 5), ptr_for(5));
	EXPECT_EQ(xa.xa_head, ptr_for(1));
	EXPECT_EQ(xa_erase(&xa, 0), ptr_for(1));
	EXPECT_TRUE(xa_empty(&xa));

	// Index 64 needs two levels (shifts 6 and 0); erasing frees both.
	xa_store(&xa, 64, xa_mk_value(64), GFP_KERNEL);
	ASSERT_TRUE(xa_is_node(xa.xa_head));
	EXPECT_EQ(xa_to_node(xa.xa_head)->shift, 6);
	check_tree(&xa, "index 64");
	EXPECT_EQ(live_nodes(), 2);
	EXPECT_EQ(xa_erase(&xa, 64), xa_mk_value(64));
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(live_nodes(), 0);

	// The last index builds an 11-level path.
	xa_store(&xa, ~0UL, ptr_for(9), GFP_KERNEL);
	EXPECT_EQ(xa_to_node(xa.xa_head)->shift, 60);
	EXPECT_EQ(live_nodes(), 11);
	EXPECT_EQ(xa_load(&xa, ~0UL), ptr_for(9));
	EXPECT_EQ(xa_load(&xa, ~0UL - 1), nullptr);
	EXPECT_EQ(xa_load(&xa, 0), nullptr);
	check_tree(&xa, "last index");
	xa_erase(&xa, ~0UL);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(live_nodes(), 0);

	// A reserved (zero) entry may not live in the head: index 0 gets a leaf.
	ASSERT_EQ(xa_reserve(&xa, 0, GFP_KERNEL), 0);
	ASSERT_TRUE(xa_is_node(xa.xa_head));
	EXPECT_EQ(xa_to_node(xa.xa_head)->shift, 0);
	EXPECT_EQ(xa_load(&xa, 0), nullptr);
	EXPECT_EQ(xa_erase(&xa, 0), nullptr);
	EXPECT_TRUE(xa_empty(&xa));

	// The same when a single entry already sits in the head: it moves into the leaf.
	xa_store(&xa, 0, xa_mk_value(7), GFP_KERNEL);
	ASSERT_EQ(xa_reserve(&xa, 0, GFP_KERNEL), 0); // occupied: left alone
	EXPECT_EQ(xa_load(&xa, 0), xa_mk_value(7));
	xa_destroy(&xa);
	EXPECT_EQ(live_nodes(), 0);
}

TEST_F(XArray, ReservedEntriesAndRefusedStores)
{
	DEFINE_XARRAY(xa);
	unsigned before = zorvo_host_warn_count;

	ASSERT_EQ(xa_reserve(&xa, 12, GFP_KERNEL), 0);
	EXPECT_EQ(xa_load(&xa, 12), nullptr);
	unsigned long index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ~0UL, XA_PRESENT), nullptr) << "a reservation is not an entry";
	EXPECT_EQ(xa_insert(&xa, 12, ptr_for(1), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_erase(&xa, 12), nullptr);
	EXPECT_TRUE(xa_empty(&xa));

	// A reservation is filled by a compare-and-exchange expecting NULL, which reports success.
	ASSERT_EQ(xa_reserve(&xa, 12, GFP_KERNEL), 0);
	EXPECT_EQ(xa_cmpxchg(&xa, 12, nullptr, ptr_for(2), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 12), ptr_for(2));
	// A mismatching compare leaves the entry and returns it.
	EXPECT_EQ(xa_cmpxchg(&xa, 12, ptr_for(3), ptr_for(4), GFP_KERNEL), ptr_for(2));
	EXPECT_EQ(xa_load(&xa, 12), ptr_for(2));
	// Releasing only drops a reservation, never an entry.
	xa_release(&xa, 12);
	EXPECT_EQ(xa_load(&xa, 12), ptr_for(2));
	ASSERT_EQ(xa_reserve(&xa, 13, GFP_KERNEL), 0);
	xa_release(&xa, 13);
	EXPECT_EQ(xa_erase(&xa, 12), ptr_for(2));
	EXPECT_TRUE(xa_empty(&xa));

	// Internal entries up to the retry entry are refused with -EINVAL and one warning.
	EXPECT_EQ(xa_err(xa_store(&xa, 3, XA_RETRY_ENTRY, GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(xa_err(xa_store(&xa, 3, xa_mk_internal(5), GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(xa_insert(&xa, 3, XA_RETRY_ENTRY, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(xa_err(xa_cmpxchg(&xa, 3, nullptr, XA_RETRY_ENTRY, GFP_KERNEL)), -EINVAL);
	EXPECT_GT(zorvo_host_warn_count, before);
	EXPECT_TRUE(xa_empty(&xa));

	// Allocation needs an allocating array.
	u32 id;
	EXPECT_EQ(xa_alloc(&xa, &id, ptr_for(1), xa_limit_32b, GFP_KERNEL), -EINVAL);
	EXPECT_TRUE(xa_empty(&xa));
}

// Random stores, erasures, exchanges and marks over dense, sparse and extreme indices, compared
// with a model after every few steps; finally erased back to an empty array with no nodes.
TEST_F(XArray, RandomOperationsAgainstMap)
{
	enum { dense, sparse, mixed };
	for (int kind : {dense, sparse, mixed}) {
		for (unsigned seed = 1; seed <= 3; seed++) {
			std::mt19937_64 rng(seed * 31 + kind);
			auto pick = [&]() -> unsigned long {
				switch (kind) {
				case dense:
					return rng() % 300;
				case sparse:
					if (rng() % 4 == 0)
						return special_indices[rng() % std::size(special_indices)];
					return rng() >> (rng() % 64);
				default:
					if (rng() % 2)
						return rng() % 200;
					return special_indices[rng() % std::size(special_indices)] + rng() % 3;
				}
			};
			DEFINE_XARRAY(xa);
			Model model;
			std::string where;

			for (int step = 0; step < 2500; step++) {
				unsigned long i = pick();
				where = "kind " + std::to_string(kind) + " seed " + std::to_string(seed) + " step " +
				        std::to_string(step) + " index " + std::to_string(i);
				void *entry = rng() % 3 ? ptr_for(rng() % 100000) : xa_mk_value(rng() >> 2);
				unsigned op = rng() % 100;
				auto present = model.entries.find(i);
				void *old = present == model.entries.end() ? nullptr : present->second;

				if (op < 40) {
					ASSERT_EQ(xa_store(&xa, i, entry, GFP_KERNEL), old) << where;
					model.entries[i] = entry;
				} else if (op < 60) {
					ASSERT_EQ(xa_erase(&xa, i), old) << where;
					model.erase(i);
				} else if (op < 65) {
					// Storing NULL erases in an array that does not allocate IDs.
					ASSERT_EQ(xa_store(&xa, i, nullptr, GFP_KERNEL), old) << where;
					model.erase(i);
				} else if (op < 72) {
					int err = xa_insert(&xa, i, entry, GFP_KERNEL);
					ASSERT_EQ(err, old ? -EBUSY : 0) << where;
					if (!old)
						model.entries[i] = entry;
				} else if (op < 78) {
					void *expect = rng() % 2 ? old : ptr_for(1);
					ASSERT_EQ(xa_cmpxchg(&xa, i, expect, entry, GFP_KERNEL), old) << where;
					if (expect == old)
						model.entries[i] = entry;
				} else if (op < 90) {
					// Marks: set on a present index or a random present one; absent ones ignore it.
					if (!model.entries.empty() && rng() % 2) {
						auto it = model.entries.lower_bound(i);
						if (it == model.entries.end())
							it = model.entries.begin();
						i = it->first;
					}
					xa_mark_t m = rng() % XA_MAX_MARKS;
					xa_set_mark(&xa, i, m);
					if (model.entries.count(i))
						model.marks[m].insert(i);
				} else {
					xa_mark_t m = rng() % XA_MAX_MARKS;
					xa_clear_mark(&xa, i, m);
					model.marks[m].erase(i);
				}

				// Point checks at the touched index and a probe.
				auto now = model.entries.find(i);
				ASSERT_EQ(xa_load(&xa, i), now == model.entries.end() ? nullptr : now->second) << where;
				for (xa_mark_t m = 0; m < XA_MAX_MARKS; m++)
					ASSERT_EQ(xa_get_mark(&xa, i, m), model.marks[m].count(i) != 0) << where;
				unsigned long probe = pick();
				auto p = model.entries.find(probe);
				ASSERT_EQ(xa_load(&xa, probe), p == model.entries.end() ? nullptr : p->second) << where;

				if (step % 50 == 0)
					compare(&xa, model, where);
				if (::testing::Test::HasFailure())
					return;
			}
			compare(&xa, model, where);

			// Bounded searches from random points, forwards (find/find_after) and as a batch.
			for (int q = 0; q < 200; q++) {
				unsigned long start = pick(), max = pick();
				if (start > max)
					std::swap(start, max);
				xa_mark_t filter = rng() % 2 ? XA_PRESENT : (xa_mark_t)(rng() % XA_MAX_MARKS);
				std::vector<unsigned long> want;
				for (auto it = model.entries.lower_bound(start); it != model.entries.end() && it->first <= max; ++it)
					if (filter == XA_PRESENT || model.marks[filter].count(it->first))
						want.push_back(it->first);
				std::vector<unsigned long> got;
				unsigned long index = start;
				for (void *e = xa_find(&xa, &index, max, filter); e; e = xa_find_after(&xa, &index, max, filter)) {
					ASSERT_EQ(e, model.entries.at(index));
					got.push_back(index);
				}
				ASSERT_EQ(got, want) << "find from " << start << " to " << max << " filter " << filter;
				void *batch[8];
				unsigned n = xa_extract(&xa, batch, start, max, 8, filter);
				ASSERT_EQ(n, std::min<size_t>(8, want.size()));
				for (unsigned k = 0; k < n; k++)
					ASSERT_EQ(batch[k], model.entries.at(want[k]));
			}

			// Erase everything: the array ends empty, unmarked and without nodes.
			for (auto &[i, e] : model.entries)
				ASSERT_EQ(xa_erase(&xa, i), e);
			EXPECT_TRUE(xa_empty(&xa));
			for (xa_mark_t m = 0; m < XA_MAX_MARKS; m++)
				EXPECT_FALSE(xa_marked(&xa, m));
			EXPECT_EQ(live_nodes(), 0);
		}
	}
}

TEST_F(XArray, DestroyFreesEverything)
{
	DEFINE_XARRAY(xa);
	for (unsigned long i : special_indices)
		xa_store(&xa, i, ptr_for(i & 0xffff), GFP_KERNEL);
	xa_set_mark(&xa, 4096, XA_MARK_2);
	EXPECT_GT(live_nodes(), 20);
	xa_destroy(&xa);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_2));
	EXPECT_EQ(live_nodes(), 0);
	// Usable again afterwards.
	xa_store(&xa, 3, ptr_for(3), GFP_KERNEL);
	EXPECT_EQ(xa_load(&xa, 3), ptr_for(3));
	xa_destroy(&xa);
}

// Lowest free ID within random limits, against a set of used IDs; for arrays from 0 and from 1.
TEST_F(XArray, AllocMatchesLowestFree)
{
	for (gfp_t flags : {XA_FLAGS_ALLOC, XA_FLAGS_ALLOC1}) {
		std::mt19937 rng(flags);
		struct xarray xa;
		xa_init_flags(&xa, flags);
		std::map<u32, void *> used;
		const u32 first = flags == XA_FLAGS_ALLOC1 ? 1 : 0;

		for (int step = 0; step < 4000; step++) {
			std::string where = "flags " + std::to_string(flags) + " step " + std::to_string(step);
			if (used.empty() || rng() % 100 < 60) {
				u32 min = rng() % 300, max = min + rng() % 200;
				if (rng() % 10 == 0)
					max = U32_MAX;
				void *entry = rng() % 8 ? ptr_for(step) : nullptr;
				u32 want = 0;
				bool found = false;
				for (u64 id = std::max(min, first); id <= max && !found; id++)
					if (!used.count((u32)id))
						want = (u32)id, found = true;
				u32 id = 0xdeadbeef;
				int err = xa_alloc(&xa, &id, entry, XA_LIMIT(min, max), GFP_KERNEL);
				if (!found) {
					ASSERT_EQ(err, -EBUSY) << where;
					ASSERT_EQ(id, 0xdeadbeefU) << where;
				} else {
					ASSERT_EQ(err, 0) << where;
					ASSERT_EQ(id, want) << where << " limit " << min << ".." << max;
					used[id] = entry;
					// A NULL entry reserves the ID: it reads as NULL but is not free.
					ASSERT_EQ(xa_load(&xa, id), entry) << where;
				}
			} else {
				auto it = used.begin();
				std::advance(it, rng() % used.size());
				ASSERT_EQ(xa_erase(&xa, it->first), it->second) << where;
				used.erase(it);
			}
			if (step % 100 == 0)
				check_tree(&xa, where);
			if (::testing::Test::HasFailure())
				return;
		}
		// A full range reports -EBUSY and stores nothing; a range with one hole fills it.
		for (u32 i = first; i < 70; i++)
			if (!used.count(i)) {
				u32 id;
				ASSERT_EQ(xa_alloc(&xa, &id, ptr_for(i), XA_LIMIT(i, i), GFP_KERNEL), 0);
				used[i] = ptr_for(i);
			}
		u32 id = 77;
		EXPECT_EQ(xa_alloc(&xa, &id, ptr_for(1), XA_LIMIT(0, 69), GFP_KERNEL), -EBUSY);
		EXPECT_EQ(id, 77U);
		ASSERT_EQ(xa_erase(&xa, 33), used[33]);
		EXPECT_EQ(xa_alloc(&xa, &id, ptr_for(1), XA_LIMIT(0, 69), GFP_KERNEL), 0);
		EXPECT_EQ(id, 33U);
		xa_destroy(&xa);
		EXPECT_EQ(live_nodes(), 0);
	}
}

// Allocation runs off the top of a full tree onto the next index (growing the tree), and is
// bounded by the limit.
TEST_F(XArray, AllocPastTheTreeAndFreeMarkSearch)
{
	DEFINE_XARRAY_ALLOC(xa);
	u32 id;
	for (u32 i = 0; i < 64; i++) {
		ASSERT_EQ(xa_alloc(&xa, &id, ptr_for(i), xa_limit_32b, GFP_KERNEL), 0);
		ASSERT_EQ(id, i);
	}
	EXPECT_FALSE(xa_marked(&xa, XA_FREE_MARK)) << "a full leaf clears the root free mark";
	ASSERT_EQ(xa_alloc(&xa, &id, ptr_for(64), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 64U);
	EXPECT_EQ(xa_to_node(xa.xa_head)->shift, 6);
	check_tree(&xa, "grown");

	// A marked walk over the free mark stops on the first free index with a NULL entry.
	xa_erase(&xa, 17);
	XA_STATE(xas, &xa, 0);
	EXPECT_EQ(xas_find_marked(&xas, ~0UL, XA_FREE_MARK), nullptr);
	EXPECT_EQ(xas.xa_index, 17UL);
	EXPECT_FALSE(xas_invalid(&xas));
	// Past the limit, the cursor ends at restart.
	xas_set(&xas, 18);
	EXPECT_EQ(xas_find_marked(&xas, 64, XA_FREE_MARK), nullptr);
	EXPECT_EQ(xas.xa_node, XAS_RESTART);
	xa_destroy(&xa);
}

TEST_F(XArray, AllocCyclic)
{
	DEFINE_XARRAY_ALLOC(xa);
	u32 id, next = 0;

	// With *next at the limit's max, max is handed out and next goes past it.
	next = 10;
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr_for(1), XA_LIMIT(0, 10), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 10U);
	EXPECT_EQ(next, 11U);
	// Then the search wraps to the lowest free ID, reporting 1.
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr_for(2), XA_LIMIT(0, 10), &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 0U);
	EXPECT_EQ(next, 1U);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr_for(3), XA_LIMIT(0, 10), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1U);
	xa_destroy(&xa);

	// Handing out U32_MAX wraps next to 0 and the next success reports the wrap.
	next = U32_MAX;
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr_for(4), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, U32_MAX);
	EXPECT_EQ(next, 0U);
	EXPECT_TRUE(xa.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr_for(5), xa_limit_32b, &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 0U);
	EXPECT_FALSE(xa.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr_for(6), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1U);
	xa_destroy(&xa);

	// Against a reference: from next upwards, else from the bottom; full gives -EBUSY.
	std::mt19937 rng(5);
	std::set<u32> used;
	next = 0;
	for (int step = 0; step < 3000; step++) {
		if (used.empty() || rng() % 100 < 55) {
			u32 want = 0;
			int want_ret = -EBUSY;
			for (u32 i = std::max(next, 5U); i <= 120 && want_ret < 0; i++)
				if (!used.count(i))
					want = i, want_ret = 0;
			for (u32 i = 5; i <= 120 && want_ret < 0; i++)
				if (!used.count(i))
					want = i, want_ret = 1;
			u32 old_next = next;
			int ret = xa_alloc_cyclic(&xa, &id, ptr_for(step), XA_LIMIT(5, 120), &next, GFP_KERNEL);
			ASSERT_EQ(ret, want_ret) << "step " << step << " next " << old_next;
			if (ret >= 0) {
				ASSERT_EQ(id, want) << "step " << step;
				ASSERT_EQ(next, want + 1);
				used.insert(id);
			} else {
				ASSERT_EQ(next, old_next);
			}
		} else {
			auto it = used.begin();
			std::advance(it, rng() % used.size());
			xa_erase(&xa, *it);
			used.erase(it);
		}
	}
	xa_destroy(&xa);
	EXPECT_EQ(live_nodes(), 0);
}

TEST_F(XArray, FindAfterTheLastIndexAndSearchEdges)
{
	DEFINE_XARRAY(xa);
	xa_store(&xa, ~0UL, ptr_for(1), GFP_KERNEL);
	xa_store(&xa, 5, ptr_for(2), GFP_KERNEL);

	unsigned long index = ~0UL;
	EXPECT_EQ(xa_find_after(&xa, &index, ~0UL, XA_PRESENT), nullptr);
	EXPECT_EQ(index, ~0UL);
	index = 6;
	EXPECT_EQ(xa_find(&xa, &index, ~0UL, XA_PRESENT), ptr_for(1));
	EXPECT_EQ(index, ~0UL);
	index = 6;
	EXPECT_EQ(xa_find(&xa, &index, ~0UL - 1, XA_PRESENT), nullptr);
	EXPECT_EQ(index, 6UL) << "a failed search leaves the index";
	xa_set_mark(&xa, ~0UL, XA_MARK_1);
	index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ~0UL, XA_MARK_1), ptr_for(1));
	EXPECT_EQ(index, ~0UL);
	// A marked search that runs past the last index ends at restart, not at a "free" index 0.
	XA_STATE(xas, &xa, 1UL << 62);
	xa_set_mark(&xa, 5, XA_MARK_1);
	xa_clear_mark(&xa, ~0UL, XA_MARK_1);
	EXPECT_EQ(xas_find_marked(&xas, ~0UL, XA_MARK_1), nullptr);
	EXPECT_EQ(xas.xa_node, XAS_RESTART);
	EXPECT_EQ(xa_extract(&xa, nullptr, 0, ~0UL, 0, XA_PRESENT), 0U);
	xa_destroy(&xa);
}

// The retry protocol: every allocation that may not sleep fails, so each store gets its nodes one
// at a time through the sleeping retry; without that retry the store fails and nothing changes.
TEST_F(XArray, OutOfMemoryProtocol)
{
	DEFINE_XARRAY(xa);
	{
		FailGuard fail(Fail::nowait);
		EXPECT_EQ(xa_store(&xa, ~0UL, ptr_for(1), GFP_KERNEL), nullptr);
		EXPECT_EQ(xa_load(&xa, ~0UL), ptr_for(1));
		EXPECT_EQ(xa_err(xa_store(&xa, 1000, ptr_for(2), GFP_NOWAIT)), -ENOMEM);
		EXPECT_EQ(xa_load(&xa, 1000), nullptr);
		EXPECT_EQ(xa_insert(&xa, 1000, ptr_for(2), GFP_NOWAIT), -ENOMEM);
		EXPECT_EQ(xa_insert(&xa, 1000, ptr_for(2), GFP_KERNEL), 0);
	}
	{
		// A retry that may not sleep still allocates (with the lock held): one failure is not fatal.
		FailGuard fail(Fail::none, -1, 1);
		EXPECT_EQ(xa_store(&xa, 2000, ptr_for(6), GFP_NOWAIT), nullptr);
		EXPECT_EQ(xa_load(&xa, 2000), ptr_for(6));
		EXPECT_EQ(xa_erase(&xa, 2000), ptr_for(6));
	}
	check_tree(&xa, "after retries");

	{
		// Total failure: the store reports -ENOMEM, the old entry stays, no node leaks.
		FailGuard fail(Fail::all);
		EXPECT_EQ(xa_err(xa_store(&xa, 1UL << 40, ptr_for(3), GFP_KERNEL)), -ENOMEM);
		EXPECT_EQ(xa_load(&xa, 1UL << 40), nullptr);
		EXPECT_EQ(xa_store(&xa, 1000, ptr_for(4), GFP_KERNEL), ptr_for(2)) << "replacing needs no memory";
		EXPECT_EQ(xa_erase(&xa, 1000), ptr_for(4));
		check_tree(&xa, "after failures", true);
	}

	{
		// Failure part-way through a path leaves a valid (if empty) partial path.
		FailGuard fail(Fail::none, 2);
		EXPECT_EQ(xa_err(xa_store(&xa, 1UL << 30, ptr_for(5), GFP_KERNEL)), -ENOMEM);
		check_tree(&xa, "partial path", true);
		EXPECT_EQ(xa_load(&xa, 1UL << 30), nullptr);
		EXPECT_EQ(xa_load(&xa, ~0UL), ptr_for(1));
	}
	EXPECT_EQ(xa_store(&xa, 1UL << 30, ptr_for(5), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 1UL << 30), ptr_for(5));
	check_tree(&xa, "completed path", true);

	{
		DEFINE_XARRAY_ALLOC(ids);
		FailGuard fail(Fail::all);
		u32 id;
		EXPECT_EQ(xa_alloc(&ids, &id, ptr_for(1), XA_LIMIT(1, 100), GFP_KERNEL), -ENOMEM);
		EXPECT_TRUE(xa_empty(&ids));
	}
	xa_destroy(&xa);
	EXPECT_EQ(live_nodes(), 0);

	// The caller's loop: lock, operate, unlock, allocate outside the lock, retry.
	{
		FailGuard fail(Fail::nowait);
		XA_STATE(xas, &xa, 123456789);
		int rounds = 0;
		do {
			rounds++;
			xas_lock(&xas);
			xas_store(&xas, ptr_for(7));
			xas_unlock(&xas);
		} while (xas_nomem(&xas, GFP_KERNEL));
		EXPECT_EQ(xas_error(&xas), 0);
		EXPECT_EQ(rounds, 6) << "five nodes for index 123456789, one per round";
		EXPECT_EQ(xa_load(&xa, 123456789), ptr_for(7));
	}
	// Nodes preallocated but not needed are freed when the loop ends.
	{
		XA_STATE(xas, &xa, 123456789);
		xas_set_err(&xas, -ENOMEM);
		ASSERT_TRUE(xas_nomem(&xas, GFP_KERNEL));
		long live = live_nodes();
		xas_lock(&xas);
		xas_store(&xas, ptr_for(8));
		xas_unlock(&xas);
		EXPECT_FALSE(xas_nomem(&xas, GFP_KERNEL));
		EXPECT_EQ(live_nodes(), live - 1);
	}
	xa_destroy(&xa);
	EXPECT_EQ(live_nodes(), 0);
}

// A range made ready in advance takes order-0 stores with the allocator failing; an order-6 NULL
// store and xa_delete_node erase a whole aligned block; other orders are refused.
TEST_F(XArray, RangesAndWholeSlotErasure)
{
	struct Range {
		unsigned long index;
		unsigned order;
	};
	for (Range r : {Range{0, 0}, Range{37, 0}, Range{0, 3}, Range{64, 6}, Range{256, 8}, Range{1UL << 20, 13},
	                Range{~0UL & ~255UL, 8}}) {
		DEFINE_XARRAY(xa);
		xa_store(&xa, 3, ptr_for(3), GFP_KERNEL);
		XA_STATE_ORDER(xas, &xa, r.index, r.order);
		do {
			xas_lock(&xas);
			xas_create_range(&xas);
			xas_unlock(&xas);
		} while (xas_nomem(&xas, GFP_KERNEL));
		ASSERT_EQ(xas_error(&xas), 0);
		EXPECT_EQ(xas.xa_index, r.index) << "the cursor is put back on the first index";

		{
			FailGuard fail(Fail::all);
			unsigned long n = 1UL << r.order;
			for (unsigned long k = 0; k < n; k++) {
				XA_STATE(one, &xa, r.index + k);
				xas_lock(&one);
				xas_store(&one, xa_mk_value(k));
				xas_unlock(&one);
				ASSERT_EQ(xas_error(&one), 0) << "index " << r.index + k << " needed memory";
			}
			for (unsigned long k = 0; k < n; k += 1 + n / 16)
				ASSERT_EQ(xa_load(&xa, r.index + k), xa_mk_value(k));
		}
		check_tree(&xa, "range at " + std::to_string(r.index));
		xa_destroy(&xa);
	}

	DEFINE_XARRAY(xa);
	for (unsigned long i = 60; i < 200; i++)
		xa_store(&xa, i, ptr_for(i), GFP_KERNEL);
	xa_set_mark(&xa, 100, XA_MARK_1);
	{
		// Erase 64..127 in one store.
		XA_STATE_ORDER(xas, &xa, 64, 6);
		xas_lock(&xas);
		xas_store(&xas, nullptr);
		xas_unlock(&xas);
		EXPECT_EQ(xas_error(&xas), 0);
	}
	for (unsigned long i = 60; i < 200; i++)
		ASSERT_EQ(xa_load(&xa, i), (i >= 64 && i < 128) ? nullptr : ptr_for(i)) << i;
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_1));
	check_tree(&xa, "after order-6 erase");

	{
		// An entry covering several slots would need sibling entries: refused.
		XA_STATE_ORDER(xas, &xa, 64, 2);
		xas_lock(&xas);
		EXPECT_EQ(xas_store(&xas, ptr_for(1)), nullptr);
		xas_unlock(&xas);
		EXPECT_EQ(xas_error(&xas), -EINVAL);
		EXPECT_EQ(xa_load(&xa, 64), nullptr);
	}

	// Deleting the leaf for 128..191 through its node.
	{
		XA_STATE(xas, &xa, 130);
		xas_load(&xas);
		ASSERT_TRUE(xas_is_node(&xas));
		xas_lock(&xas);
		xa_delete_node(xas.xa_node, nullptr);
		xas_unlock(&xas);
	}
	for (unsigned long i = 60; i < 200; i++)
		ASSERT_EQ(xa_load(&xa, i), (i < 64 || i >= 192) ? ptr_for(i) : nullptr) << i;
	check_tree(&xa, "after xa_delete_node");
	xa_destroy(&xa);
	EXPECT_EQ(live_nodes(), 0);
}

// The update callback sees each leaf with its counts already right (an upper node's count may
// run one ahead while a new child is being linked below it).
struct xarray *update_array;
int updates;
void check_update(struct xa_node *node)
{
	updates++;
	EXPECT_EQ(node->array, update_array);
	if (!node->count) {
		// On its way out: a reader still inside must meet no entry, only the retry entry.
		for (void *e : node->slots)
			EXPECT_TRUE(!e || xa_is_retry(e) || xa_is_node(e)) << "retired node still holds " << e;
		return;
	}
	if (node->shift)
		return; // an upper node
	unsigned count = 0, values = 0;
	for (void *e : node->slots) {
		count += e != nullptr;
		values += xa_is_value(e);
	}
	EXPECT_EQ(node->count, count);
	EXPECT_EQ(node->nr_values, values);
}

TEST_F(XArray, UpdateCallbackSeesConsistentNodes)
{
	DEFINE_XARRAY(xa);
	update_array = &xa;
	updates = 0;
	std::mt19937_64 rng(3);
	std::map<unsigned long, void *> model;
	for (int step = 0; step < 3000; step++) {
		unsigned long i = rng() % 4 ? rng() % 500 : rng() >> (rng() % 64);
		void *entry = rng() % 3 == 0 ? nullptr : rng() % 2 ? ptr_for(step) : xa_mk_value(step);
		XA_STATE(xas, &xa, i);
		if (step % 50 == 49) {
			// Erase a whole aligned block of 64 (or of 4096) at once.
			unsigned order = step % 100 == 99 ? 12 : 6;
			i &= ~((1UL << order) - 1);
			xas_set_order(&xas, i, order);
			entry = nullptr;
			for (auto it = model.lower_bound(i); it != model.end() && it->first < i + (1UL << order);)
				it = model.erase(it);
		}
		xas_set_update(&xas, check_update);
		do {
			xas_lock(&xas);
			xas_store(&xas, entry);
			xas_unlock(&xas);
		} while (xas_nomem(&xas, GFP_KERNEL));
		ASSERT_EQ(xas_error(&xas), 0);
		if (entry)
			model[i] = entry;
		else
			model.erase(i);
		if (::testing::Test::HasFailure())
			FAIL() << "step " << step;
	}
	EXPECT_GT(updates, 1000);
	for (auto &[i, e] : model)
		ASSERT_EQ(xa_load(&xa, i), e);
	check_tree(&xa, "after updates");
	xa_destroy(&xa);
}

// Stepping with xas_next / xas_prev across node boundaries, and starting outside the tree.
TEST_F(XArray, CursorStepping)
{
	DEFINE_XARRAY(xa);
	std::map<unsigned long, void *> model;
	// Whole empty leaves (and an empty upper slot) between entries, so a cursor parked on an
	// empty slot of an upper node must step right to reach the entries after it.
	for (unsigned long i = 0; i < 5600; i += 1 + i % 7) {
		if ((i / 64) % 5 == 2 || (i >= 5000 && i < 5200))
			continue;
		xa_store(&xa, i, ptr_for(i), GFP_KERNEL);
		model[i] = ptr_for(i);
	}
	auto want = [&](unsigned long i) { return model.count(i) ? model[i] : nullptr; };

	for (unsigned long start : {0UL, 1UL, 62UL, 63UL, 64UL, 120UL, 4095UL, 4096UL, 4990UL, 5100UL}) {
		XA_STATE(xas, &xa, start);
		rcu_read_lock();
		ASSERT_EQ(xas_load(&xas), want(start));
		for (unsigned long i = start + 1; i < start + 300; i++) {
			void *e = xas_next(&xas);
			ASSERT_EQ(xas.xa_index, i);
			ASSERT_EQ(e, want(i)) << "next to " << i << " from " << start;
		}
		for (unsigned long i = start + 298; i + 1 > start && i != ~0UL; i--) {
			void *e = xas_prev(&xas);
			ASSERT_EQ(xas.xa_index, i);
			ASSERT_EQ(e, want(i)) << "prev to " << i << " from " << start;
			if (i == 0)
				break;
		}
		rcu_read_unlock();
	}
	// Below index 0 the cursor wraps to the last index, which lies outside this tree.
	XA_STATE(xas, &xa, 0);
	xas_load(&xas);
	EXPECT_EQ(xas_prev(&xas), nullptr);
	EXPECT_EQ(xas.xa_index, ~0UL);
	// From beyond the tree, stepping walks back in.
	xas_set(&xas, 5000000);
	EXPECT_EQ(xas_load(&xas), nullptr);
	EXPECT_EQ(xas.xa_node, XAS_BOUNDS);
	xa_destroy(&xa);
}

// Pausing an iteration to drop the lock, and erasing what was just visited, visits every entry
// once and in order; a conflict walk yields an entry at most once.
TEST_F(XArray, PauseEraseAndConflicts)
{
	DEFINE_XARRAY(xa);
	std::vector<unsigned long> keys;
	std::mt19937_64 rng(9);
	for (int k = 0; k < 800; k++) {
		unsigned long i = k < 600 ? rng() % 20000 : rng();
		if (!xa_load(&xa, i)) {
			xa_store(&xa, i, ptr_for(i & 0xfffff), GFP_KERNEL);
			keys.push_back(i);
		}
	}
	xa_store(&xa, ~0UL, ptr_for(1), GFP_KERNEL);
	keys.push_back(~0UL);
	std::sort(keys.begin(), keys.end());

	// Pausing after every entry, without changes: each entry exactly once.
	std::vector<unsigned long> seen;
	XA_STATE(xas, &xa, 0);
	void *entry;
	rcu_read_lock();
	xas_for_each(&xas, entry, ~0UL) {
		seen.push_back(xas.xa_index);
		ASSERT_LE(seen.size(), keys.size());
		xas_pause(&xas);
		rcu_read_unlock();
		rcu_read_lock();
	}
	rcu_read_unlock();
	EXPECT_EQ(seen, keys);

	// Erasing each entry as it is visited, pausing now and then.
	seen.clear();
	xas_set(&xas, 0);
	xas_lock(&xas);
	xas_for_each(&xas, entry, ~0UL) {
		seen.push_back(xas.xa_index);
		xas_store(&xas, nullptr);
		if (seen.size() % 3 == 0) {
			xas_pause(&xas);
			xas_unlock(&xas);
			xas_lock(&xas);
		}
	}
	xas_unlock(&xas);
	EXPECT_EQ(seen, keys);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(live_nodes(), 0);

	xa_store(&xa, 10, ptr_for(10), GFP_KERNEL);
	xa_store(&xa, 0, ptr_for(0), GFP_KERNEL);
	for (unsigned long i : {0UL, 10UL, 11UL, 1UL << 40}) {
		XA_STATE(c, &xa, i);
		int n = 0;
		xas_lock(&c);
		xas_for_each_conflict(&c, entry) {
			EXPECT_EQ(entry, xa_load(&xa, i));
			ASSERT_LT(++n, 3);
		}
		xas_unlock(&c);
		EXPECT_EQ(n, xa_load(&xa, i) ? 1 : 0) << i;
	}
	xa_destroy(&xa);
}

} // namespace
