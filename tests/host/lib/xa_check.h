// Shared by the XArray, radix tree and IDR tests: set-up of the node cache, a structural check of
// a node tree, and the node-leak count.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "kmem_cache.h"
#include <zorvo/radix-tree.h>
#include <zorvo/xarray.h>

namespace xa_test {

// Nodes must go back to the cache as the constructor leaves them: allocation does not clear them.
inline void check_node_returned_clean(struct kmem_cache *s, void *object)
{
	if (s != radix_tree_node_cachep)
		return;
	auto *node = static_cast<struct xa_node *>(object);
	for (unsigned i = 0; i < XA_CHUNK_SIZE; i++)
		EXPECT_EQ(node->slots[i], nullptr) << "node freed with slot " << i << " set";
	for (unsigned m = 0; m < XA_MAX_MARKS; m++)
		EXPECT_EQ(node->marks[m][0], 0UL) << "node freed with mark " << m << " bits";
	EXPECT_EQ(node->private_list.next, &node->private_list);
	EXPECT_EQ(node->private_list.prev, &node->private_list);
}

class NodeCacheEnv : public ::testing::Environment {
public:
	void SetUp() override
	{
		radix_tree_init();
		zorvo_host_kmem_cache_free_check = check_node_returned_clean;
	}
};

// Fails every allocation that may not sleep, or (mode all) every allocation.
enum class Fail { none, nowait, all };
inline Fail fail_mode = Fail::none;
inline long fail_after = -1; // with Fail::none: allow this many more allocations, then fail all
inline long fail_next = 0;   // with Fail::none: fail this many allocations, then allow all

inline bool should_fail(struct kmem_cache *s, gfp_t gfp)
{
	if (s != radix_tree_node_cachep)
		return false;
	switch (fail_mode) {
	case Fail::all:
		return true;
	case Fail::nowait:
		return !(gfp & __GFP_DIRECT_RECLAIM);
	case Fail::none:
		if (fail_next > 0) {
			fail_next--;
			return true;
		}
		if (fail_after < 0)
			return false;
		if (fail_after == 0)
			return true;
		fail_after--;
		return false;
	}
	return false;
}

struct FailGuard {
	explicit FailGuard(Fail mode, long after = -1, long next = 0)
	{
		fail_mode = mode;
		fail_after = after;
		fail_next = next;
		zorvo_host_kmem_cache_should_fail = should_fail;
	}
	~FailGuard()
	{
		fail_mode = Fail::none;
		fail_after = -1;
		fail_next = 0;
		zorvo_host_kmem_cache_should_fail = nullptr;
	}
};

// Nodes alive when the current test started: a failed test must not fail the ones after it.
inline long live_baseline;
inline long live_nodes() { return zorvo_host_kmem_cache_live - live_baseline; }

class NodeTest : public ::testing::Test {
protected:
	void SetUp() override { live_baseline = zorvo_host_kmem_cache_live; }
};

inline bool is_free_tracking(const struct xarray *xa) { return xa->xa_flags & XA_FLAGS_TRACK_FREE; }

struct TreeCheck {
	const struct xarray *xa;
	bool allow_empty_nodes = false; // partial paths left by a failed allocation
	bool free_mark_on_entries = false; // the IDA marks entries that still have room
	size_t nodes = 0;
	std::string where;

	// Returns, per mark, whether anything under the node carries it.
	unsigned walk(const struct xa_node *node, const struct xa_node *parent, unsigned offset, int shift)
	{
		nodes++;
		EXPECT_EQ(node->shift, shift) << where;
		EXPECT_EQ(node->parent, parent) << where;
		if (parent) {
			EXPECT_EQ(node->offset, offset) << where;
		}
		EXPECT_EQ(node->array, xa) << where;
		unsigned count = 0, values = 0;
		for (unsigned i = 0; i < XA_CHUNK_SIZE; i++) {
			void *entry = node->slots[i];
			EXPECT_FALSE(xa_is_retry(entry)) << where << " live slot holds the retry entry";
			EXPECT_FALSE(xa_is_sibling(entry)) << where;
			EXPECT_FALSE(xa_is_err(entry)) << where;
			if (entry)
				count++;
			if (xa_is_value(entry))
				values++;
			unsigned sub = 0;
			bool child = xa_is_node(entry) && node->shift;
			if (child)
				sub = walk(xa_to_node(entry), node, i, shift - XA_CHUNK_SHIFT);
			for (unsigned m = 0; m < XA_MAX_MARKS; m++) {
				bool bit = (node->marks[m][0] >> i) & 1;
				bool want;
				if (child)
					want = (sub >> m) & 1;
				else if (m == XA_FREE_MARK && is_free_tracking(xa) && !(entry && free_mark_on_entries))
					want = entry == nullptr;
				else if (!entry)
					want = false;
				else
					continue; // a present entry may carry the mark or not
				EXPECT_EQ(bit, want) << where << " mark " << m << " slot " << i << " shift " << shift;
			}
		}
		EXPECT_EQ(node->count, count) << where;
		EXPECT_EQ(node->nr_values, values) << where;
		if (!allow_empty_nodes) {
			EXPECT_NE(count, 0U) << where << " empty node left in the tree";
		}
		unsigned any = 0;
		for (unsigned m = 0; m < XA_MAX_MARKS; m++)
			if (node->marks[m][0])
				any |= 1U << m;
		return any;
	}

	void run()
	{
		nodes = 0;
		void *head = xa->xa_head;
		if (xa_is_node(head)) {
			const struct xa_node *top = xa_to_node(head);
			EXPECT_LE(top->shift, 60) << where;
			EXPECT_EQ(top->shift % XA_CHUNK_SHIFT, 0) << where;
			unsigned any = walk(top, nullptr, 0, top->shift);
			for (unsigned m = 0; m < XA_MAX_MARKS; m++)
				EXPECT_EQ(xa_marked(xa, m), ((any >> m) & 1) != 0) << where << " root mark " << m;
		} else {
			EXPECT_FALSE(xa_is_retry(head)) << where;
			if (!head) {
				for (unsigned m = 1; m < XA_MAX_MARKS; m++)
					EXPECT_FALSE(xa_marked(xa, m)) << where << " root mark " << m << " on empty array";
			}
			if (is_free_tracking(xa) && !(head && free_mark_on_entries)) {
				bool want = !head && !(xa->xa_flags & XA_FLAGS_ZERO_BUSY);
				EXPECT_EQ(xa_marked(xa, XA_FREE_MARK), want) << where << " root free mark";
			}
		}
	}
};

// Structural check of the whole tree, and no node alive outside it (pooled nodes excepted).
inline void check_tree(const struct xarray *xa, const std::string &where = "", bool allow_empty = false,
                       long extra_live = 0)
{
	TreeCheck c;
	c.xa = xa;
	c.allow_empty_nodes = allow_empty;
	c.where = where;
	c.run();
	EXPECT_EQ(live_nodes(), (long)c.nodes + extra_live) << where << " nodes leaked or lost";
}

inline void check_ida_tree(const struct xarray *xa, const std::string &where = "")
{
	TreeCheck c;
	c.xa = xa;
	c.free_mark_on_entries = true;
	c.where = where;
	c.run();
	EXPECT_EQ(live_nodes(), (long)c.nodes) << where << " nodes leaked or lost";
}

inline size_t count_nodes(const struct xarray *xa)
{
	TreeCheck c;
	c.xa = xa;
	c.allow_empty_nodes = true;
	c.run();
	return c.nodes;
}

// Fake object pointers: 4-byte aligned, distinct per key, never internal.
inline void *ptr_for(unsigned long k) { return (void *)(0x10000UL + (k << 4)); }

} // namespace xa_test
