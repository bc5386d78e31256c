// Red-black tree: insertion, erasure, lookup and in-order walk of N keys taken in random order,
// with std::set (the C++ library's red-black tree) timed alongside as the reference. Our tree is
// intrusive, so its figures exclude node allocation; std::set's include it, as its users pay it.
#include <set>

#include "bench_util.h"
#include <zorvo/rbtree.h>

namespace {

struct KeyNode {
	struct rb_node rb;
	unsigned long key;
};

unsigned long key_of(const struct rb_node *n) { return rb_entry(n, const KeyNode, rb)->key; }
bool node_less(struct rb_node *a, const struct rb_node *b) { return key_of(a) < key_of(b); }
int key_cmp(const void *key, const struct rb_node *n)
{
	unsigned long k = *static_cast<const unsigned long *>(key), nk = key_of(n);
	return k < nk ? -1 : k > nk;
}

// One interface over both trees, so every benchmark is written once.
struct ZorvoTree {
	std::vector<KeyNode> nodes;
	struct rb_root root = RB_ROOT;

	explicit ZorvoTree(size_t n) : nodes(n) {}
	void insert(size_t slot, unsigned long key)
	{
		nodes[slot].key = key;
		rb_add(&nodes[slot].rb, &root, node_less);
	}
	// Keys were inserted into the slot of the same number.
	void erase(unsigned long key) { rb_erase(&nodes[key].rb, &root); }
	bool find(unsigned long key) const { return rb_find(&key, &root, key_cmp) != nullptr; }
	bool empty() const { return root.rb_node == nullptr; }
	unsigned long walk() const
	{
		unsigned long sum = 0;
		for (struct rb_node *n = rb_first(&root); n; n = rb_next(n))
			sum += key_of(n);
		return sum;
	}
};

struct StdSet {
	std::set<unsigned long> set;

	explicit StdSet(size_t) {}
	void insert(size_t, unsigned long key) { set.insert(key); }
	void erase(unsigned long key) { set.erase(key); }
	bool find(unsigned long key) const { return set.find(key) != set.end(); }
	bool empty() const { return set.empty(); }
	unsigned long walk() const
	{
		unsigned long sum = 0;
		for (unsigned long k : set)
			sum += k;
		return sum;
	}
};

template <class Tree> void fill(Tree &t, const std::vector<unsigned long> &keys)
{
	for (unsigned long k : keys)
		t.insert(k, k);
}

template <class Tree> void BM_Insert(benchmark::State &state)
{
	const size_t n = state.range(0);
	const auto keys = zbench::shuffled(n);
	std::unique_ptr<Tree> t;
	for (auto _ : state) {
		state.PauseTiming();
		zbench::renew(t, n);
		state.ResumeTiming();
		fill(*t, keys);
	}
	if (t && t->walk() != n * (n - 1) / 2)
		state.SkipWithError("the tree does not hold the keys inserted");
	zbench::per_op(state, n);
}

template <class Tree> void BM_Erase(benchmark::State &state)
{
	const size_t n = state.range(0);
	const auto keys = zbench::shuffled(n), order = zbench::shuffled(n, 3);
	std::unique_ptr<Tree> t;
	for (auto _ : state) {
		state.PauseTiming();
		zbench::renew(t, n);
		fill(*t, keys);
		state.ResumeTiming();
		for (unsigned long k : order)
			t->erase(k);
	}
	if (t && !t->empty())
		state.SkipWithError("the tree is not empty after erasing every key");
	zbench::per_op(state, n);
}

// Every other probe misses (odd keys past the end).
template <class Tree> void BM_Lookup(benchmark::State &state)
{
	const size_t n = state.range(0);
	const auto keys = zbench::shuffled(n);
	std::vector<unsigned long> probes = zbench::shuffled(n, 4);
	for (size_t i = 1; i < n; i += 2)
		probes[i] += n;
	Tree t(n);
	fill(t, keys);
	size_t hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (unsigned long k : probes)
			hits += t.find(k);
		benchmark::DoNotOptimize(hits);
	}
	if (hits != (n + 1) / 2)
		state.SkipWithError("lookup found the wrong number of keys");
	zbench::per_op(state, n);
}

template <class Tree> void BM_Walk(benchmark::State &state)
{
	const size_t n = state.range(0);
	Tree t(n);
	fill(t, zbench::shuffled(n));
	unsigned long sum = 0;
	for (auto _ : state) {
		sum = t.walk();
		benchmark::DoNotOptimize(sum);
	}
	if (sum != n * (n - 1) / 2)
		state.SkipWithError("the walk did not visit every key once");
	zbench::per_op(state, n);
}

#define SIZES Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17)
BENCHMARK_TEMPLATE(BM_Insert, ZorvoTree)->SIZES;
BENCHMARK_TEMPLATE(BM_Insert, StdSet)->SIZES;
BENCHMARK_TEMPLATE(BM_Erase, ZorvoTree)->SIZES;
BENCHMARK_TEMPLATE(BM_Erase, StdSet)->SIZES;
BENCHMARK_TEMPLATE(BM_Lookup, ZorvoTree)->SIZES;
BENCHMARK_TEMPLATE(BM_Lookup, StdSet)->SIZES;
BENCHMARK_TEMPLATE(BM_Walk, ZorvoTree)->SIZES;
BENCHMARK_TEMPLATE(BM_Walk, StdSet)->SIZES;

} // namespace

BENCHMARK_MAIN();
