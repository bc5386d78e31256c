// Heapsort and binary search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "libc_renamed.h"
#include <zorvo/sort.h>

namespace {

int calls;

int cmp_int(const void *a, const void *b)
{
	calls++;
	int x = *(const int *)a, y = *(const int *)b;
	return (x > y) - (x < y);
}

int cmp_int_r(const void *a, const void *b, const void *priv)
{
	int *count = (int *)priv;
	++*count;
	int x = *(const int *)a, y = *(const int *)b;
	return (x > y) - (x < y);
}

TEST(Sort, MatchesStdSortOnRandomArrays)
{
	std::mt19937 rng(42);
	for (int n = 0; n < 200; n++) {
		for (int range : { 3, 1000, 1 << 30 }) {
			std::vector<int> v(n);
			for (auto &x : v)
				x = (int)(rng() % range) - range / 2;
			std::vector<int> want = v;
			std::sort(want.begin(), want.end());
			sort(v.data(), v.size(), sizeof(int), cmp_int, nullptr);
			ASSERT_EQ(v, want) << "n=" << n << " range=" << range;
		}
	}
	// Already sorted, reversed, all equal.
	for (int n : { 2, 3, 4, 5, 1000 }) {
		std::vector<int> up(n), down(n), same(n, 7);
		for (int i = 0; i < n; i++)
			up[i] = i, down[i] = n - i;
		std::vector<int> want_down = down;
		std::sort(want_down.begin(), want_down.end());
		std::vector<int> want_up = up;
		sort(up.data(), n, sizeof(int), cmp_int, nullptr);
		sort(down.data(), n, sizeof(int), cmp_int, nullptr);
		sort(same.data(), n, sizeof(int), cmp_int, nullptr);
		EXPECT_EQ(up, want_up);
		EXPECT_EQ(down, want_down);
		EXPECT_EQ(same, std::vector<int>(n, 7));
	}
}

TEST(Sort, TrivialInputsNeverCompare)
{
	int one = 5;
	calls = 0;
	sort(nullptr, 0, sizeof(int), cmp_int, nullptr);
	sort(&one, 1, sizeof(int), cmp_int, nullptr);
	sort(&one, 7, 0, cmp_int, nullptr);
	EXPECT_EQ(calls, 0);
	EXPECT_EQ(one, 5);

	int two[] = { 9, 4 };
	sort(two, 2, sizeof(int), cmp_int, nullptr);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(two[0], 4);
	EXPECT_EQ(two[1], 9);

	for (auto perm : std::vector<std::vector<int>>{ { 1, 2, 3 }, { 3, 2, 1 }, { 2, 3, 1 }, { 2, 1, 3 } }) {
		sort(perm.data(), 3, sizeof(int), cmp_int, nullptr);
		EXPECT_EQ(perm, (std::vector<int>{ 1, 2, 3 }));
	}
}

// Records of odd sizes, sorted by a key at the front; the payload must travel with its key.
template <size_t N> struct Rec {
	unsigned char key;
	unsigned char payload[N - 1];
};

template <size_t N> void sort_records(size_t count)
{
	std::mt19937 rng(N);
	std::vector<Rec<N>> v(count);
	for (auto &r : v) {
		r.key = (unsigned char)rng();
		memset(r.payload, r.key ^ 0x5a, sizeof(r.payload));
	}
	sort(
		v.data(), v.size(), sizeof(Rec<N>),
		[](const void *a, const void *b) {
			return (int)((const Rec<N> *)a)->key - (int)((const Rec<N> *)b)->key;
		},
		nullptr);
	for (size_t i = 0; i < v.size(); i++) {
		if (i) {
			ASSERT_LE(v[i - 1].key, v[i].key) << "size " << N;
		}
		for (unsigned char p : v[i].payload)
			ASSERT_EQ(p, (unsigned char)(v[i].key ^ 0x5a)) << "size " << N;
	}
}

TEST(Sort, BuiltInSwapsForEveryElementSize)
{
	sort_records<6>(301);  // bytes
	sort_records<12>(301); // 32-bit words
	sort_records<16>(301); // 64-bit words
	sort_records<3>(57);
	sort_records<24>(57);
	// Unaligned base: the swap is chosen by size alone.
	std::vector<unsigned char> raw(16 * 40 + 1);
	std::mt19937 rng(3);
	for (auto &b : raw)
		b = rng();
	unsigned char *base = raw.data() + 1;
	sort(
		base, 40, 16,
		[](const void *a, const void *b) { return memcmp(a, b, 16); }, nullptr);
	for (int i = 1; i < 40; i++)
		EXPECT_LE(memcmp(base + 16 * (i - 1), base + 16 * i, 16), 0);
}

int swaps;
int last_swap_size;

void counting_swap(void *a, void *b, int size)
{
	swaps++;
	last_swap_size = size;
	unsigned char t[64];
	memcpy(t, a, size);
	memcpy(a, b, size);
	memcpy(b, t, size);
}

TEST(Sort, CallerSwapAndPrivateComparison)
{
	std::vector<int> v = { 5, 3, 9, 1, 7, 2, 8 };
	swaps = 0;
	sort(v.data(), v.size(), sizeof(int), cmp_int, counting_swap);
	EXPECT_EQ(v, (std::vector<int>{ 1, 2, 3, 5, 7, 8, 9 }));
	EXPECT_GT(swaps, 0);
	EXPECT_EQ(last_swap_size, (int)sizeof(int));

	int count = 0;
	std::vector<int> w = { 4, -1, 3, 3, 0 };
	sort_r(w.data(), w.size(), sizeof(int), cmp_int_r, nullptr, &count);
	EXPECT_EQ(w, (std::vector<int>{ -1, 0, 3, 3, 4 }));
	EXPECT_GT(count, 0);
}

TEST(Sort, ComparisonCountStaysNearNLogN)
{
	std::mt19937 rng(11);
	std::vector<int> v(4096);
	for (auto &x : v)
		x = (int)rng();
	calls = 0;
	sort(v.data(), v.size(), sizeof(int), cmp_int, nullptr);
	EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
	// n log2 n = 49152; a heapsort with one comparison per level needs well under 1.5 times that.
	EXPECT_LT(calls, 4096 * 12 * 3 / 2);
}

int key_cmp(const void *key, const void *elt)
{
	int k = *(const int *)key, e = *(const int *)elt;
	return (k > e) - (k < e);
}

TEST(Bsearch, FindsPresentKeysOnly)
{
	const int a[] = { 1, 3, 5 };
	int key = 5;
	EXPECT_EQ(zorvo_test_bsearch(&key, a, 3, sizeof(int), key_cmp), &a[2]);
	key = 4;
	EXPECT_EQ(zorvo_test_bsearch(&key, a, 3, sizeof(int), key_cmp), nullptr);
	key = 1;
	EXPECT_EQ(zorvo_test_bsearch(&key, a, 0, sizeof(int), key_cmp), nullptr);

	for (int n = 0; n < 70; n++) {
		std::vector<int> v(n);
		for (int i = 0; i < n; i++)
			v[i] = 2 * i;
		for (int k = -1; k <= 2 * n; k++) {
			const int *found = (const int *)zorvo_test_bsearch(&k, v.data(), n, sizeof(int), key_cmp);
			if (k >= 0 && k % 2 == 0 && k < 2 * n) {
				ASSERT_NE(found, nullptr) << n << " " << k;
				EXPECT_EQ(*found, k);
			} else {
				EXPECT_EQ(found, nullptr) << n << " " << k;
			}
		}
	}
}

} // namespace
