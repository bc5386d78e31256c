// Bit searches against a plain reference (a vector of bools), on bitmaps whose sizes are mostly not
// multiples of 64 and whose last word carries garbage beyond the size.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <zorvo/find.h>

namespace {

struct Bits {
	unsigned long size;
	std::vector<unsigned long> words; // exactly BITS_TO_LONGS(size) words
	std::vector<bool> ref;            // bits 0..size-1

	bool at(unsigned long i) const { return ref[i]; }
	const unsigned long *data() const { return words.data(); }
};

// Each bit is set with probability num/den; bits beyond size are random.
Bits random_bits(std::mt19937_64 &rng, unsigned long size, unsigned int num, unsigned int den)
{
	Bits b{size, std::vector<unsigned long>(BITS_TO_LONGS(size)), std::vector<bool>(size)};
	for (auto &w : b.words) {
		w = 0;
		for (int i = 0; i < 64; i++)
			if (rng() % den < num)
				w |= 1UL << i;
	}
	if (size % 64)
		b.words.back() |= rng() & ~(~0UL >> (64 - size % 64));
	for (unsigned long i = 0; i < size; i++)
		b.ref[i] = (b.words[i / 64] >> (i % 64)) & 1;
	return b;
}

const unsigned long kSizes[] = {1, 2, 63, 64, 65, 100, 127, 128, 129, 191, 257, 320, 511, 1000};
// Sparse, half and dense bitmaps: sparse ones make the searches skip whole words.
const std::pair<unsigned int, unsigned int> kDensity[] = {{1, 200}, {1, 2}, {199, 200}};

template <typename Pred> unsigned long ref_next(unsigned long size, unsigned long start, Pred p)
{
	for (unsigned long i = start; i < size; i++)
		if (p(i))
			return i;
	return size;
}

// Positions of the bits satisfying p, in order.
template <typename Pred> std::vector<unsigned long> ref_positions(unsigned long size, Pred p)
{
	std::vector<unsigned long> v;
	for (unsigned long i = 0; i < size; i++)
		if (p(i))
			v.push_back(i);
	return v;
}

// Runs f on every (size, density) pair with three independent random bitmaps.
template <typename F> void for_each_case(F f)
{
	std::mt19937_64 rng(0x5eed);
	for (unsigned long size : kSizes)
		for (auto [num, den] : kDensity)
			for (int rep = 0; rep < 3; rep++) {
				Bits a = random_bits(rng, size, num, den);
				Bits b = random_bits(rng, size, 1, 2);
				Bits c = random_bits(rng, size, 1, 2);
				SCOPED_TRACE(testing::Message() << "size " << size << " density " << num << "/" << den);
				f(a, b, c);
			}
}

TEST(FindBit, FirstAndNextOfEveryCombinationMatchReference)
{
	for_each_case([](const Bits &a, const Bits &b, const Bits &c) {
		unsigned long n = a.size;
		auto set = [&](unsigned long i) { return a.at(i); };
		auto zero = [&](unsigned long i) { return !a.at(i); };
		auto and2 = [&](unsigned long i) { return a.at(i) && b.at(i); };
		auto and3 = [&](unsigned long i) { return a.at(i) && b.at(i) && c.at(i); };
		auto andnot = [&](unsigned long i) { return a.at(i) && !b.at(i); };
		auto or2 = [&](unsigned long i) { return a.at(i) || b.at(i); };

		EXPECT_EQ(_find_first_bit(a.data(), n), ref_next(n, 0, set));
		EXPECT_EQ(_find_first_zero_bit(a.data(), n), ref_next(n, 0, zero));
		EXPECT_EQ(_find_first_and_bit(a.data(), b.data(), n), ref_next(n, 0, and2));
		EXPECT_EQ(_find_first_and_and_bit(a.data(), b.data(), c.data(), n), ref_next(n, 0, and3));
		for (unsigned long s = 0; s <= n + 1; s++) {
			ASSERT_EQ(_find_next_bit(a.data(), n, s), ref_next(n, s, set)) << "start " << s;
			ASSERT_EQ(_find_next_zero_bit(a.data(), n, s), ref_next(n, s, zero)) << "start " << s;
			ASSERT_EQ(_find_next_and_bit(a.data(), b.data(), n, s), ref_next(n, s, and2)) << "start " << s;
			ASSERT_EQ(_find_next_andnot_bit(a.data(), b.data(), n, s), ref_next(n, s, andnot))
				<< "start " << s;
			ASSERT_EQ(_find_next_or_bit(a.data(), b.data(), n, s), ref_next(n, s, or2)) << "start " << s;
		}
	});
}

TEST(FindBit, LastBitIgnoresBitsBeyondSize)
{
	for_each_case([](const Bits &a, const Bits &, const Bits &) {
		unsigned long want = a.size;
		for (unsigned long i = a.size; i-- > 0;)
			if (a.at(i)) {
				want = i;
				break;
			}
		EXPECT_EQ(_find_last_bit(a.data(), a.size), want);
	});
	// Only garbage beyond the size is set: nothing is found.
	unsigned long w[2] = {0, ~0UL << 6};
	EXPECT_EQ(_find_last_bit(w, 70), 70UL);
	EXPECT_EQ(_find_first_bit(w, 70), 70UL);
	// Size 0 returns 0 without reading the bitmap.
	EXPECT_EQ(_find_last_bit(nullptr, 0), 0UL);
	EXPECT_EQ(_find_first_bit(nullptr, 0), 0UL);
}

TEST(FindBit, NthOfEveryCombinationMatchesReference)
{
	for_each_case([](const Bits &a, const Bits &b, const Bits &c) {
		unsigned long n = a.size;
		auto set = [&](unsigned long i) { return a.at(i); };
		auto and2 = [&](unsigned long i) { return a.at(i) && b.at(i); };
		auto andnot = [&](unsigned long i) { return a.at(i) && !b.at(i); };
		auto and_andnot = [&](unsigned long i) { return a.at(i) && b.at(i) && !c.at(i); };
		// "Not found" may be any value >= size: compare found results exactly, misses as >= size.
		auto check = [n](unsigned long got, unsigned long want, unsigned long k) {
			if (want < n)
				ASSERT_EQ(got, want) << "n " << k;
			else
				ASSERT_GE(got, n) << "n " << k;
		};
		auto want = [n](const std::vector<unsigned long> &pos, unsigned long k) {
			return k < pos.size() ? pos[k] : n;
		};
		auto p_set = ref_positions(n, set), p_and = ref_positions(n, and2);
		auto p_andnot = ref_positions(n, andnot), p_aan = ref_positions(n, and_andnot);
		for (unsigned long k = 0; k <= n; k++) {
			check(__find_nth_bit(a.data(), n, k), want(p_set, k), k);
			check(__find_nth_and_bit(a.data(), b.data(), n, k), want(p_and, k), k);
			check(__find_nth_andnot_bit(a.data(), b.data(), n, k), want(p_andnot, k), k);
			check(__find_nth_and_andnot_bit(a.data(), b.data(), c.data(), n, k), want(p_aan, k), k);
		}
	});
}

TEST(FindBit, NthBeyondWeightIsNotFound)
{
	// 70 bits, bits 3, 64 and 69 set, garbage above bit 69: the 4th set bit does not exist.
	unsigned long w[2] = {1UL << 3, 1UL | (1UL << 5) | (~0UL << 6)};
	EXPECT_EQ(__find_nth_bit(w, 70, 0), 3UL);
	EXPECT_EQ(__find_nth_bit(w, 70, 1), 64UL);
	EXPECT_EQ(__find_nth_bit(w, 70, 2), 69UL);
	EXPECT_GE(__find_nth_bit(w, 70, 3), 70UL);
	// Whole words only: n equal to the weight.
	unsigned long full[2] = {~0UL, ~0UL};
	EXPECT_EQ(__find_nth_bit(full, 128, 127), 127UL);
	EXPECT_GE(__find_nth_bit(full, 128, 128), 128UL);
}

TEST(FindBit, InlineOneWordSearchesAgreeWithOutOfLine)
{
	// Constant sizes up to one word take the inline path; the garbage above bit 39 must not show.
	const unsigned long w = 0xff00000000f0UL, m = 0x0000000000ffUL;
	for (unsigned long s = 0; s <= 41; s++) {
		ASSERT_EQ(find_next_bit(&w, 40, s), _find_next_bit(&w, 40, s)) << s;
		ASSERT_EQ(find_next_zero_bit(&w, 40, s), _find_next_zero_bit(&w, 40, s)) << s;
		ASSERT_EQ(find_next_or_bit(&w, &m, 40, s), _find_next_or_bit(&w, &m, 40, s)) << s;
		ASSERT_EQ(find_next_andnot_bit(&w, &m, 40, s), _find_next_andnot_bit(&w, &m, 40, s)) << s;
	}
	EXPECT_EQ(find_first_bit(&w, 40), 4UL);
	EXPECT_EQ(find_last_bit(&w, 40), 7UL);
	EXPECT_EQ(find_first_zero_bit(&w, 40), 0UL);
	EXPECT_EQ(find_nth_bit(&w, 40, 3), 7UL);
	EXPECT_GE(find_nth_bit(&w, 40, 4), 40UL);
}

TEST(FindBit, IteratorsVisitExactlyTheSetBitsAndRuns)
{
	for_each_case([](const Bits &a, const Bits &, const Bits &) {
		unsigned long bit, end;
		std::vector<unsigned long> got, want;
		for_each_set_bit(bit, a.data(), a.size)
			got.push_back(bit);
		for (unsigned long i = 0; i < a.size; i++)
			if (a.at(i))
				want.push_back(i);
		EXPECT_EQ(got, want);

		got.clear();
		want.clear();
		for_each_clear_bit(bit, a.data(), a.size)
			got.push_back(bit);
		for (unsigned long i = 0; i < a.size; i++)
			if (!a.at(i))
				want.push_back(i);
		EXPECT_EQ(got, want);

		// Runs [start, end) of set bits, rebuilt into a bit vector.
		std::vector<bool> rebuilt(a.size);
		for_each_set_bitrange(bit, end, a.data(), a.size) {
			ASSERT_LT(bit, end);
			ASSERT_LE(end, a.size);
			for (unsigned long i = bit; i < end; i++)
				rebuilt[i] = true;
		}
		EXPECT_EQ(rebuilt, a.ref);
	});
}

TEST(FindBit, Clump8ReturnsEachByteHoldingASetBit)
{
	// 100 bits with set bits in bytes 0, 5 (bit 42) and 12 (bits 96..99); bit 104 lies beyond
	// the size and is never reached.
	unsigned long w[2] = {0x81UL | (1UL << 42), (0xfUL << 32) | (1UL << 40)};
	unsigned long clump = 0;
	struct Step {
		unsigned long start, clump;
	} const want[] = {{0, 0x81}, {40, 0x04}, {96, 0x0f}};
	unsigned long start;
	size_t i = 0;
	for_each_set_clump8(start, clump, w, 100) {
		ASSERT_LT(i, std::size(want));
		EXPECT_EQ(start, want[i].start);
		EXPECT_EQ(clump, want[i].clump);
		i++;
	}
	EXPECT_EQ(i, std::size(want));
	EXPECT_EQ(start, 100UL);
}

} // namespace
