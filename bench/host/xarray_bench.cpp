// XArray: store, load, erase and iteration of N entries at dense indices (0..N-1) and at sparse
// ones spread over the 64-bit range, with std::map timed alongside as the reference; and the
// marks: setting and clearing them, and iterating over the marked entries only.
#include <map>

#include "bench_util.h"
#include <zorvo/radix-tree.h>
#include <zorvo/xarray.h>

namespace {

const bool node_cache_ready = (radix_tree_init(), true);

void *entry_for(unsigned long index) { return xa_mk_value(index >> 1); }

enum class Layout { dense, sparse };

template <Layout L> std::vector<unsigned long> indices(size_t n, uint64_t seed)
{
	return L == Layout::dense ? zbench::shuffled(n, seed) : zbench::sparse(n, seed);
}

struct XArray {
	struct xarray xa;

	XArray() { xa_init(&xa); }
	~XArray() { xa_destroy(&xa); }
	XArray(const XArray &) = delete;
	bool store(unsigned long i) { return !xa_is_err(xa_store(&xa, i, entry_for(i), GFP_KERNEL)); }
	bool load(unsigned long i) { return xa_load(&xa, i) == entry_for(i); }
	void erase(unsigned long i) { xa_erase(&xa, i); }
	bool empty() const { return xa_empty(&xa); }
	size_t walk()
	{
		unsigned long index;
		void *entry;
		size_t n = 0;
		xa_for_each(&xa, index, entry)
			n += entry == entry_for(index);
		return n;
	}
};

struct StdMap {
	std::map<unsigned long, void *> map;

	bool store(unsigned long i)
	{
		map[i] = entry_for(i);
		return true;
	}
	bool load(unsigned long i)
	{
		auto it = map.find(i);
		return it != map.end() && it->second == entry_for(i);
	}
	void erase(unsigned long i) { map.erase(i); }
	bool empty() const { return map.empty(); }
	size_t walk()
	{
		size_t n = 0;
		for (auto &[i, e] : map)
			n += e == entry_for(i);
		return n;
	}
};

template <class A> bool fill(A &a, const std::vector<unsigned long> &idx)
{
	bool ok = true;
	for (unsigned long i : idx)
		ok &= a.store(i);
	return ok;
}

template <class A, Layout L> void BM_Store(benchmark::State &state)
{
	const size_t n = state.range(0);
	const auto idx = indices<L>(n, 1);
	std::unique_ptr<A> a;
	bool ok = true;
	for (auto _ : state) {
		state.PauseTiming();
		zbench::renew(a);
		state.ResumeTiming();
		ok &= fill(*a, idx);
	}
	if (!ok || (a && a->walk() != n))
		state.SkipWithError("the stores did not all land");
	zbench::per_op(state, n);
}

template <class A, Layout L> void BM_Load(benchmark::State &state)
{
	const size_t n = state.range(0);
	A a;
	if (!fill(a, indices<L>(n, 1)))
		state.SkipWithError("filling failed");
	const auto probes = indices<L>(n, 5); // the same indices, another order
	size_t found = 0;
	for (auto _ : state) {
		found = 0;
		for (unsigned long i : probes)
			found += a.load(i);
		benchmark::DoNotOptimize(found);
	}
	if (found != n)
		state.SkipWithError("loads missed stored entries");
	zbench::per_op(state, n);
}

template <class A, Layout L> void BM_Erase(benchmark::State &state)
{
	const size_t n = state.range(0);
	const auto idx = indices<L>(n, 1), order = indices<L>(n, 6);
	std::unique_ptr<A> a;
	for (auto _ : state) {
		state.PauseTiming();
		zbench::renew(a);
		fill(*a, idx);
		state.ResumeTiming();
		for (unsigned long i : order)
			a->erase(i);
	}
	if (a && !a->empty())
		state.SkipWithError("entries remain after erasing every index");
	zbench::per_op(state, n);
}

template <class A, Layout L> void BM_Iterate(benchmark::State &state)
{
	const size_t n = state.range(0);
	A a;
	fill(a, indices<L>(n, 1));
	size_t seen = 0;
	for (auto _ : state) {
		seen = a.walk();
		benchmark::DoNotOptimize(seen);
	}
	if (seen != n)
		state.SkipWithError("the iteration did not see every entry once");
	zbench::per_op(state, n);
}

// Setting then clearing a mark on every entry: 2N operations an iteration.
template <Layout L> void BM_MarkSetClear(benchmark::State &state)
{
	const size_t n = state.range(0);
	const auto idx = indices<L>(n, 1);
	XArray a;
	fill(a, idx);
	for (auto _ : state) {
		for (unsigned long i : idx)
			xa_set_mark(&a.xa, i, XA_MARK_1);
		for (unsigned long i : idx)
			xa_clear_mark(&a.xa, i, XA_MARK_1);
	}
	if (xa_marked(&a.xa, XA_MARK_1))
		state.SkipWithError("a mark survived clearing every entry");
	zbench::per_op(state, 2 * n);
}

// One entry in eight marked: the marked walk should skip the rest by the node summaries, so its
// cost is per marked entry, not per entry.
template <Layout L> void BM_IterateMarked(benchmark::State &state)
{
	const size_t n = state.range(0);
	const auto idx = indices<L>(n, 1);
	XArray a;
	fill(a, idx);
	size_t marked = 0;
	for (size_t k = 0; k < n; k += 8, marked++)
		xa_set_mark(&a.xa, idx[k], XA_MARK_0);
	size_t seen = 0;
	for (auto _ : state) {
		unsigned long index;
		void *entry;
		seen = 0;
		xa_for_each_marked(&a.xa, index, entry, XA_MARK_0)
			seen++;
		benchmark::DoNotOptimize(seen);
	}
	if (seen != marked)
		state.SkipWithError("the marked walk did not see every marked entry once");
	zbench::per_op(state, marked);
}

#define SIZES Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17)
BENCHMARK_TEMPLATE(BM_Store, XArray, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_Store, StdMap, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_Store, XArray, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_Store, StdMap, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_Load, XArray, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_Load, StdMap, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_Load, XArray, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_Load, StdMap, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_Erase, XArray, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_Erase, StdMap, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_Erase, XArray, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_Erase, StdMap, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_Iterate, XArray, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_Iterate, StdMap, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_Iterate, XArray, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_Iterate, StdMap, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_MarkSetClear, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_MarkSetClear, Layout::sparse)->SIZES;
BENCHMARK_TEMPLATE(BM_IterateMarked, Layout::dense)->SIZES;
BENCHMARK_TEMPLATE(BM_IterateMarked, Layout::sparse)->SIZES;

} // namespace

BENCHMARK_MAIN();
