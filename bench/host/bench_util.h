// Shared by the host benchmarks: reproducible key sets and the per-operation time counter.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace zbench {

// 0..n-1 in a fixed random order (the same on every run, so runs compare).
inline std::vector<unsigned long> shuffled(size_t n, uint64_t seed = 1)
{
	std::vector<unsigned long> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = i;
	std::shuffle(v.begin(), v.end(), std::mt19937_64(seed));
	return v;
}

// n distinct indices spread over the whole 64-bit range, in a fixed random order: a sparse tree
// with long paths and few entries per leaf.
inline std::vector<unsigned long> sparse(size_t n, uint64_t seed = 2)
{
	std::vector<unsigned long> v = shuffled(n, seed);
	for (auto &k : v)
		k *= 0x9e3779b97f4a7c15UL; // odd, so distinct inputs stay distinct
	return v;
}

// A fresh structure in p, the old one (if any) destroyed first so the two never coexist.
template <class T, class... Args> void renew(std::unique_ptr<T> &p, Args &&...args)
{
	p.reset();
	p = std::make_unique<T>(std::forward<Args>(args)...);
}

// Reports the time of one of the n operations that each iteration performs, as "op".
inline void per_op(benchmark::State &state, size_t n)
{
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
	state.counters["op"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate |
	                                                              benchmark::Counter::kInvert);
}

} // namespace zbench
