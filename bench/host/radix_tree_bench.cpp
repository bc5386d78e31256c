// Radix tree: insertion, lookup and deletion of N items at dense and sparse indices, setting and
// clearing tags, and the walk over the tagged items of a tree with one item in eight tagged.

#include "bench_util.h"
#include <zorvo/radix-tree.h>

namespace {

const bool node_cache_ready = (radix_tree_init(), true);

void *item_for(unsigned long index) { return xa_mk_value(index >> 1); }

enum class Layout { dense, sparse };

template <Layout L> std::vector<unsigned long> indices(size_t n, uint64_t seed)
{
	return L == Layout::dense ? zbench::shuffled(n, seed) : zbench::sparse(n, seed);
}

struct Tree {
	struct radix_tree_root root;

	Tree() { INIT_RADIX_TREE(&root, GFP_KERNEL); }
	~Tree()
	{
		struct radix_tree_iter iter;
		void __rcu **slot;
		radix_tree_for_each_slot(slot, &root, &iter, 0)
			radix_tree_iter_delete(&root, &iter, slot);
	}
	Tree(const Tree &) = delete;
	bool fill(const std::vector<unsigned long> &idx)
	{
		bool ok = true;
		for (unsigned long i : idx)
			ok &= radix_tree_insert(&root, i, item_for(i)) == 0;
		return ok;
	}
};

template <Layout L> void BM_Insert(benchmark::State &state)
{
	const size_t n = state.range(0);
	const auto idx = indices<L>(n, 1);
	std::unique_ptr<Tree> t;
	bool ok = true;
	for (auto _ : state) {
		state.PauseTiming();
		zbench::renew(t);
		state.ResumeTiming();
		ok &= t->fill(idx);
	}
	if (!ok)
		state.SkipWithError("an insertion failed");
	zbench::per_op(state, n);
}

template <Layout L> void BM_Lookup(benchmark::State &state)
{
	const size_t n = state.range(0);
	Tree t;
	if (!t.fill(indices<L>(n, 1)))
		state.SkipWithError("filling failed");
	const auto probes = indices<L>(n, 5);
	size_t found = 0;
	for (auto _ : state) {
		found = 0;
		for (unsigned long i : probes)
			found += radix_tree_lookup(&t.root, i) == item_for(i);
		benchmark::DoNotOptimize(found);
	}
	if (found != n)
		state.SkipWithError("lookups missed inserted items");
	zbench::per_op(state, n);
}

template <Layout L> void BM_Delete(benchmark::State &state)
{
	const size_t n = state.range(0);
	const auto idx = indices<L>(n, 1), order = indices<L>(n, 6);
	std::unique_ptr<Tree> t;
	size_t deleted = 0;
	for (auto _ : state) {
		state.PauseTiming();
		zbench::renew(t);
		t->fill(idx);
		state.ResumeTiming();
		deleted = 0;
		for (unsigned long i : order)
			deleted += radix_tree_delete(&t->root, i) == item_for(i);
	}
	if (t && (deleted != n || !radix_tree_empty(&t->root)))
		state.SkipWithError("deletion did not return and remove every item");
	zbench::per_op(state, n);
}

// Setting then clearing a tag on every item: 2N operations an iteration.
template <Layout L> void BM_TagSetClear(benchmark::State &state)
{
	const size_t n = state.range(0);
	const auto idx = indices<L>(n, 1);
	Tree t;
	t.fill(idx);
	for (auto _ : state) {
		for (unsigned long i : idx)
			radix_tree_tag_set(&t.root, i, 1);
		for (unsigned long i : idx)
			radix_tree_tag_clear(&t.root, i, 1);
	}
	if (radix_tree_tagged(&t.root, 1))
		state.SkipWithError("a tag survived clearing every item");
	zbench::per_op(state, 2 * n);
}

// A walk over the tagged items of a tree with one item in eight tagged, as a writeback pass would
// make: the tag summaries in the nodes should let it skip untagged ranges.
template <Layout L> void BM_IterateTagged(benchmark::State &state)
{
	const size_t n = state.range(0);
	auto idx = indices<L>(n, 1);
	Tree t;
	t.fill(idx);
	size_t tagged = 0;
	for (size_t k = 0; k < n; k += 8, tagged++)
		radix_tree_tag_set(&t.root, idx[k], 0);
	size_t seen = 0;
	for (auto _ : state) {
		struct radix_tree_iter iter;
		void __rcu **slot;
		seen = 0;
		radix_tree_for_each_tagged(slot, &t.root, &iter, 0, 0)
			seen += radix_tree_deref_slot(slot) == item_for(iter.index);
		benchmark::DoNotOptimize(seen);
	}
	if (seen != tagged)
		state.SkipWithError("the tagged walk did not see every tagged item once");
	zbench::per_op(state, tagged);
}

#define SIZES Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17)
BENCHMARK_TEMPLATE(BM_Insert, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_Insert, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_Lookup, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_Lookup, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_Delete, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_Delete, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_TagSetClear, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_TagSetClear, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_IterateTagged, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_IterateTagged, Layout::sparse)->SIZES;

} // namespace

BENCHMARK_MAIN();
