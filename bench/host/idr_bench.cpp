// ID allocation: the IDR (ID to pointer) and the IDA (bare IDs). Filling N IDs, removing them in
// random order, lookup, and the steady state of a full table where one ID is freed and the next
// allocation takes it back (the lowest free one).

#include "bench_util.h"
#include <zorvo/idr.h>
#include <zorvo/radix-tree.h>

namespace {

const bool node_cache_ready = (radix_tree_init(), true);

void *ptr_for(unsigned long id) { return reinterpret_cast<void *>((id + 1) << 3); }

struct Idr {
	struct idr idr;

	Idr() { idr_init(&idr); }
	~Idr() { idr_destroy(&idr); }
	Idr(const Idr &) = delete;
	// Allocates 0..n-1; false unless each came out in order.
	bool fill(size_t n)
	{
		bool ok = true;
		for (size_t i = 0; i < n; i++)
			ok &= idr_alloc(&idr, ptr_for(i), 0, 0, GFP_KERNEL) == int(i);
		return ok;
	}
};

struct Ida {
	struct ida ida;

	Ida() { ida_init(&ida); }
	~Ida() { ida_destroy(&ida); }
	Ida(const Ida &) = delete;
	bool fill(size_t n)
	{
		bool ok = true;
		for (size_t i = 0; i < n; i++)
			ok &= ida_alloc(&ida, GFP_KERNEL) == int(i);
		return ok;
	}
};

template <class T> void BM_Fill(benchmark::State &state)
{
	const size_t n = state.range(0);
	std::unique_ptr<T> t;
	bool ok = true;
	for (auto _ : state) {
		state.PauseTiming();
		zbench::renew(t);
		state.ResumeTiming();
		ok &= t->fill(n);
	}
	if (!ok)
		state.SkipWithError("IDs were not handed out lowest first");
	zbench::per_op(state, n);
}

void idr_remove_one(Idr &t, unsigned long id, bool &ok) { ok &= idr_remove(&t.idr, id) == ptr_for(id); }
void ida_remove_one(Ida &t, unsigned long id, bool &) { ida_free(&t.ida, id); }
bool is_empty(Idr &t) { return idr_is_empty(&t.idr); }
bool is_empty(Ida &t) { return ida_is_empty(&t.ida); }

template <class T, void (*Remove)(T &, unsigned long, bool &)> void BM_Remove(benchmark::State &state)
{
	const size_t n = state.range(0);
	const auto order = zbench::shuffled(n, 7);
	std::unique_ptr<T> t;
	bool ok = true;
	for (auto _ : state) {
		state.PauseTiming();
		zbench::renew(t);
		t->fill(n);
		state.ResumeTiming();
		for (unsigned long id : order)
			Remove(*t, id, ok);
	}
	if (!ok || (t && !is_empty(*t)))
		state.SkipWithError("removal did not return and free every ID");
	zbench::per_op(state, n);
}

void BM_IdrFind(benchmark::State &state)
{
	const size_t n = state.range(0);
	Idr t;
	t.fill(n);
	const auto probes = zbench::shuffled(n, 8);
	size_t found = 0;
	for (auto _ : state) {
		found = 0;
		for (unsigned long id : probes)
			found += idr_find(&t.idr, id) == ptr_for(id);
		benchmark::DoNotOptimize(found);
	}
	if (found != n)
		state.SkipWithError("lookups missed allocated IDs");
	zbench::per_op(state, n);
}

// A full table: free one ID at random and allocate again, which must return that same ID. One
// operation is the pair.
void idr_churn(Idr &t, unsigned long id, bool &ok)
{
	ok &= idr_remove(&t.idr, id) == ptr_for(id);
	ok &= idr_alloc(&t.idr, ptr_for(id), 0, 0, GFP_KERNEL) == int(id);
}
void ida_churn(Ida &t, unsigned long id, bool &ok)
{
	ida_free(&t.ida, id);
	ok &= ida_alloc(&t.ida, GFP_KERNEL) == int(id);
}

template <class T, void (*Churn)(T &, unsigned long, bool &)> void BM_Churn(benchmark::State &state)
{
	const size_t n = state.range(0);
	const auto order = zbench::shuffled(n, 9);
	T t;
	bool ok = t.fill(n);
	for (auto _ : state)
		for (unsigned long id : order)
			Churn(t, id, ok);
	if (!ok)
		state.SkipWithError("a freed ID was not the next one handed out");
	zbench::per_op(state, n);
}

#define SIZES Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17)
BENCHMARK_TEMPLATE(BM_Fill, Idr)->SIZES;
BENCHMARK_TEMPLATE(BM_Remove, Idr, idr_remove_one)->SIZES;
BENCHMARK(BM_IdrFind)->SIZES;
BENCHMARK_TEMPLATE(BM_Churn, Idr, idr_churn)->SIZES;
BENCHMARK_TEMPLATE(BM_Fill, Ida)->SIZES;
BENCHMARK_TEMPLATE(BM_Remove, Ida, ida_remove_one)->SIZES;
BENCHMARK_TEMPLATE(BM_Churn, Ida, ida_churn)->SIZES;

} // namespace

BENCHMARK_MAIN();
