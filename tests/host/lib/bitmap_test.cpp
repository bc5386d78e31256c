// Bitmap operations against a plain reference (a vector of bools). Sizes are mostly not multiples
// of 64 and every input's last word carries garbage beyond the size, which no result may show.
// Bitmaps live in vectors of exactly BITS_TO_LONGS(nbits) words, so the address sanitizer catches a
// word written or read past the end.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zorvo/bitmap.h>
#include <zorvo/slab.h>

namespace {

struct Map {
	unsigned int nbits;
	std::vector<unsigned long> w;

	explicit Map(unsigned int n) : nbits(n), w(BITS_TO_LONGS(n)) {}
	unsigned long *p() { return w.data(); }
	const unsigned long *p() const { return w.data(); }
	bool bit(unsigned int i) const { return (w[i / 64] >> (i % 64)) & 1; }
	void put(unsigned int i, bool v)
	{
		if (v)
			w[i / 64] |= 1UL << (i % 64);
		else
			w[i / 64] &= ~(1UL << (i % 64));
	}
	std::vector<bool> bits() const
	{
		std::vector<bool> v(nbits);
		for (unsigned int i = 0; i < nbits; i++)
			v[i] = bit(i);
		return v;
	}
	// The bits of the last word beyond nbits (0 when nbits fills its words).
	unsigned long tail() const { return nbits % 64 ? w.back() & ~BITMAP_LAST_WORD_MASK(nbits) : 0; }
};

Map random_map(std::mt19937_64 &rng, unsigned int nbits)
{
	Map m(nbits);
	for (auto &x : m.w)
		x = rng();
	return m;
}

Map from_bits(const std::vector<bool> &v, unsigned long tail_garbage = 0)
{
	Map m((unsigned int)v.size());
	for (unsigned int i = 0; i < v.size(); i++)
		m.put(i, v[i]);
	if (m.nbits % 64)
		m.w.back() |= tail_garbage & ~BITMAP_LAST_WORD_MASK(m.nbits);
	return m;
}

// Sizes around word boundaries plus a spread of others.
std::vector<unsigned int> sizes()
{
	std::vector<unsigned int> v = {1, 2, 31, 32, 33, 63, 64, 65, 70, 127, 128, 129, 191, 200, 256, 257};
	std::mt19937_64 rng(7);
	for (int i = 0; i < 12; i++)
		v.push_back(1 + rng() % 600);
	return v;
}

TEST(Bitmap, BulkLogicWritesRangeAndFollowsTailRules)
{
	std::mt19937_64 rng(1);
	for (unsigned int n : sizes()) {
		SCOPED_TRACE(n);
		for (int rep = 0; rep < 10; rep++) {
			Map a = random_map(rng, n), b = random_map(rng, n), m = random_map(rng, n);
			if (rep == 0)
				b = Map(n); // and / andnot of nothing
			auto whole = [&](auto f) {
				std::vector<unsigned long> v(a.w.size());
				for (size_t k = 0; k < v.size(); k++)
					v[k] = f(a.w[k], b.w[k], m.w[k]);
				return v;
			};
			Map d = random_map(rng, n);

			bool any = false;
			for (unsigned int i = 0; i < n; i++)
				any |= a.bit(i) && b.bit(i);
			EXPECT_EQ(__bitmap_and(d.p(), a.p(), b.p(), n), any);
			for (unsigned int i = 0; i < n; i++)
				ASSERT_EQ(d.bit(i), a.bit(i) && b.bit(i)) << i;
			EXPECT_EQ(d.tail(), 0UL) << "and must clear the bits beyond the size";

			d = random_map(rng, n);
			any = false;
			for (unsigned int i = 0; i < n; i++)
				any |= a.bit(i) && !b.bit(i);
			EXPECT_EQ(__bitmap_andnot(d.p(), a.p(), b.p(), n), any);
			for (unsigned int i = 0; i < n; i++)
				ASSERT_EQ(d.bit(i), a.bit(i) && !b.bit(i)) << i;
			EXPECT_EQ(d.tail(), 0UL) << "andnot must clear the bits beyond the size";

			// The whole-word writers.
			__bitmap_or(d.p(), a.p(), b.p(), n);
			EXPECT_EQ(d.w, whole([](auto x, auto y, auto) { return x | y; }));
			__bitmap_xor(d.p(), a.p(), b.p(), n);
			EXPECT_EQ(d.w, whole([](auto x, auto y, auto) { return x ^ y; }));
			__bitmap_complement(d.p(), a.p(), n);
			EXPECT_EQ(d.w, whole([](auto x, auto, auto) { return ~x; }));
			__bitmap_replace(d.p(), a.p(), b.p(), m.p(), n);
			EXPECT_EQ(d.w, whole([](auto o, auto nw, auto mk) { return (o & ~mk) | (nw & mk); }));
		}
	}
}

TEST(Bitmap, PredicatesAndCountsIgnoreBitsBeyondSize)
{
	std::mt19937_64 rng(2);
	for (unsigned int n : sizes()) {
		SCOPED_TRACE(n);
		for (int rep = 0; rep < 10; rep++) {
			Map a = random_map(rng, n);
			std::vector<bool> av = a.bits();
			unsigned int flip = (unsigned int)(rng() % n);

			// Equal: a copy differing only beyond the size is equal; one in-range bit is not.
			Map b = a;
			b.w.back() ^= ~BITMAP_LAST_WORD_MASK(n);
			EXPECT_TRUE(__bitmap_equal(a.p(), b.p(), n));
			b.put(flip, !b.bit(flip));
			EXPECT_FALSE(__bitmap_equal(a.p(), b.p(), n));

			// or_equal: c = a | b in range, garbage beyond.
			b = random_map(rng, n);
			std::vector<bool> cv(n);
			for (unsigned int i = 0; i < n; i++)
				cv[i] = av[i] || b.bit(i);
			Map c = from_bits(cv, rng());
			EXPECT_TRUE(__bitmap_or_equal(a.p(), b.p(), c.p(), n));
			c.put(flip, !c.bit(flip));
			EXPECT_FALSE(__bitmap_or_equal(a.p(), b.p(), c.p(), n));

			// Intersects: the complement shares only the garbage beyond the size.
			std::vector<bool> notv(n);
			for (unsigned int i = 0; i < n; i++)
				notv[i] = !av[i];
			Map na = from_bits(notv, a.w.back());
			EXPECT_FALSE(__bitmap_intersects(a.p(), na.p(), n));
			na.put(flip, true);
			a.put(flip, true);
			EXPECT_TRUE(__bitmap_intersects(a.p(), na.p(), n));
			a.put(flip, av[flip]);

			// Subset: a within a | random, even when a's garbage is not in the superset.
			std::vector<bool> sup(n);
			for (unsigned int i = 0; i < n; i++)
				sup[i] = av[i] || (rng() & 1);
			sup[flip] = false;
			Map s = from_bits(sup);
			a.put(flip, false);
			EXPECT_TRUE(__bitmap_subset(a.p(), s.p(), n));
			a.put(flip, true);
			EXPECT_FALSE(__bitmap_subset(a.p(), s.p(), n));
			a.put(flip, av[flip]);

			// Counts.
			unsigned int w = 0, wa = 0, wan = 0;
			for (unsigned int i = 0; i < n; i++) {
				w += av[i];
				wa += av[i] && b.bit(i);
				wan += av[i] && !b.bit(i);
			}
			EXPECT_EQ(__bitmap_weight(a.p(), n), w);
			EXPECT_EQ(__bitmap_weight_and(a.p(), b.p(), n), wa);
			EXPECT_EQ(__bitmap_weight_andnot(a.p(), b.p(), n), wan);

			// Empty and full look only at the range.
			Map z = from_bits(std::vector<bool>(n, false), ~0UL);
			Map f = from_bits(std::vector<bool>(n, true));
			EXPECT_TRUE(bitmap_empty(z.p(), n));
			EXPECT_TRUE(bitmap_full(f.p(), n));
			z.put(flip, true);
			f.put(flip, false);
			EXPECT_FALSE(bitmap_empty(z.p(), n));
			EXPECT_FALSE(bitmap_full(f.p(), n));
		}
	}
}

TEST(Bitmap, OneWordInlineFormsIgnoreBitsBeyondSize)
{
	// Constant sizes of one word are handled in the header; bits 40..63 are garbage here.
	const unsigned long garbage = ~0UL << 40;
	unsigned long a = 0x00f0f0f0f0UL | garbage, b = 0x0f0f0f0f0fUL, d = 0;
	EXPECT_TRUE(bitmap_equal(&a, &(const unsigned long &)(0x00f0f0f0f0UL), 40));
	EXPECT_FALSE(bitmap_and(&d, &a, &b, 40));
	EXPECT_EQ(d, 0UL);
	EXPECT_TRUE(bitmap_andnot(&d, &a, &b, 40));
	EXPECT_EQ(d, 0x00f0f0f0f0UL);
	EXPECT_FALSE(bitmap_intersects(&a, &b, 40));
	EXPECT_TRUE(bitmap_subset(&b, &(const unsigned long &)(0x0f0f0f0f0fUL), 40));
	EXPECT_EQ(bitmap_weight(&a, 40), 16U);
	unsigned long z = garbage;
	EXPECT_TRUE(bitmap_empty(&z, 40));
	unsigned long m = 0;
	bitmap_set(&m, 3, 5);
	EXPECT_EQ(m, 0xf8UL);
	bitmap_clear(&m, 4, 2);
	EXPECT_EQ(m, 0xc8UL);
}

TEST(Bitmap, SetAndClearTouchExactlyTheRange)
{
	std::mt19937_64 rng(3);
	for (unsigned int n : sizes()) {
		SCOPED_TRACE(n);
		for (int rep = 0; rep < 30; rep++) {
			unsigned int start = (unsigned int)(rng() % (n + 1));
			unsigned int len = (unsigned int)(rng() % (n - start + 1));
			for (bool set : {true, false}) {
				Map m = random_map(rng, n), before = m;
				if (set)
					__bitmap_set(m.p(), start, len);
				else
					__bitmap_clear(m.p(), start, len);
				for (unsigned int i = 0; i < n; i++) {
					bool want = (i >= start && i < start + len) ? set : before.bit(i);
					ASSERT_EQ(m.bit(i), want) << (set ? "set " : "clear ") << start << "+" << len << " bit " << i;
				}
				EXPECT_EQ(m.tail(), before.tail());
			}
		}
	}
	// Across a word boundary: bits 60..63 of word 0 and 0..5 of word 1.
	unsigned long w[2] = {0, 0};
	__bitmap_set(w, 60, 10);
	EXPECT_EQ(w[0], 0xfUL << 60);
	EXPECT_EQ(w[1], 0x3fUL);
	__bitmap_clear(w, 62, 3);
	EXPECT_EQ(w[0], 0x3UL << 60);
	EXPECT_EQ(w[1], 0x3eUL);
}

TEST(Bitmap, ShiftsMatchReferenceAlsoInPlaceAndByWholeLength)
{
	std::mt19937_64 rng(4);
	for (unsigned int n : sizes()) {
		SCOPED_TRACE(n);
		std::vector<unsigned int> shifts = {0, 1, 63, 64, 65, n - 1, n, n + 1, n + 200,
		                                    (unsigned int)(rng() % n)};
		for (unsigned int sh : shifts) {
			Map src = random_map(rng, n);
			std::vector<bool> right(n), left(n);
			for (unsigned int i = 0; i < n; i++) {
				right[i] = (u64)i + sh < n && src.bit(i + sh);
				left[i] = i >= sh && src.bit(i - sh);
			}
			Map d = random_map(rng, n), inplace = src;
			__bitmap_shift_right(d.p(), src.p(), sh, n);
			EXPECT_EQ(d.bits(), right) << "right by " << sh;
			__bitmap_shift_right(inplace.p(), inplace.p(), sh, n);
			EXPECT_EQ(inplace.bits(), right) << "right in place by " << sh;

			d = random_map(rng, n);
			inplace = src;
			__bitmap_shift_left(d.p(), src.p(), sh, n);
			EXPECT_EQ(d.bits(), left) << "left by " << sh;
			__bitmap_shift_left(inplace.p(), inplace.p(), sh, n);
			EXPECT_EQ(inplace.bits(), left) << "left in place by " << sh;
		}
	}
	// By one word on 128 bits: word 0 moves to word 1.
	unsigned long w[2] = {0x1234, 0x5678};
	__bitmap_shift_left(w, w, 64, 128);
	EXPECT_EQ(w[0], 0UL);
	EXPECT_EQ(w[1], 0x1234UL);
}

TEST(Bitmap, CutRemovesBitsAndFillsTopWithZeroes)
{
	std::mt19937_64 rng(5);
	for (unsigned int n : sizes()) {
		SCOPED_TRACE(n);
		for (int rep = 0; rep < 10; rep++) {
			unsigned int first = (unsigned int)(rng() % n);
			unsigned int cut = (unsigned int)(rng() % (n - first + 1));
			if (rep == 0)
				first = n - 1, cut = 1;
			Map src = random_map(rng, n); // garbage beyond the size must not slide in
			std::vector<bool> want = src.bits();
			want.erase(want.begin() + first, want.begin() + first + cut);
			want.resize(n, false);

			Map d = random_map(rng, n), inplace = src;
			bitmap_cut(d.p(), src.p(), first, cut, n);
			EXPECT_EQ(d.bits(), want) << "first " << first << " cut " << cut;
			bitmap_cut(inplace.p(), inplace.p(), first, cut, n);
			EXPECT_EQ(inplace.bits(), want) << "in place, first " << first << " cut " << cut;
		}
	}
	unsigned long b = 0xff;
	bitmap_cut(&b, &b, 3, 2, 8);
	EXPECT_EQ(b, 0x3fUL);
	// Cutting at the very end of a full word must not touch the word after it.
	Map m(64), d(64);
	m.w[0] = 0xabcd;
	bitmap_cut(d.p(), m.p(), 64, 3, 64);
	EXPECT_EQ(d.w[0], 0xabcdUL);
}

TEST(Bitmap, FindNextZeroAreaFindsFirstAlignedFreeRun)
{
	std::mt19937_64 rng(6);
	for (unsigned int n : sizes()) {
		SCOPED_TRACE(n);
		for (int rep = 0; rep < 40; rep++) {
			Map m(n);
			for (unsigned int i = 0; i < n; i++)
				m.put(i, rng() % 4 == 0); // mostly free
			unsigned long start = rng() % (n + 1);
			unsigned int nr = 1 + (unsigned int)(rng() % 12);
			unsigned long mask = (1UL << (rng() % 4)) - 1;
			unsigned long off = rng() % 6;

			unsigned long want = ~0UL;
			for (unsigned long i = start; i + nr <= n && want == ~0UL; i++) {
				if ((i + off) & mask)
					continue;
				bool free = true;
				for (unsigned long j = i; j < i + nr; j++)
					free &= !m.bit((unsigned int)j);
				if (free)
					want = i;
			}
			unsigned long got = bitmap_find_next_zero_area_off(m.p(), n, start, nr, mask, off);
			if (want != ~0UL)
				EXPECT_EQ(got, want) << "start " << start << " nr " << nr << " mask " << mask << " off " << off;
			else
				EXPECT_GT(got, (unsigned long)n) << "start " << start << " nr " << nr;
		}
	}
}

TEST(Bitmap, RemapThroughOldAndNew)
{
	std::mt19937_64 rng(8);
	for (unsigned int n : sizes()) {
		SCOPED_TRACE(n);
		for (int rep = 0; rep < 6; rep++) {
			Map src = random_map(rng, n), old = random_map(rng, n), nw = random_map(rng, n);
			if (rep == 0)
				nw = Map(n); // empty new: identity
			std::vector<unsigned int> old_pos, new_pos;
			for (unsigned int i = 0; i < n; i++) {
				if (old.bit(i))
					old_pos.push_back(i);
				if (nw.bit(i))
					new_pos.push_back(i);
			}
			auto ord = [&](unsigned int b) -> int {
				for (size_t k = 0; k < old_pos.size(); k++)
					if (old_pos[k] == b)
						return (int)k;
				return -1;
			};
			auto map_bit = [&](unsigned int b) {
				int o = ord(b);
				return (o < 0 || new_pos.empty()) ? b : new_pos[o % new_pos.size()];
			};

			std::vector<bool> want(n);
			for (unsigned int i = 0; i < n; i++) {
				if (src.bit(i))
					want[map_bit(i)] = true;
				ASSERT_EQ(bitmap_pos_to_ord(old.p(), i, n), ord(i)) << i;
				ASSERT_EQ(bitmap_bitremap((int)i, old.p(), nw.p(), (int)n), (int)map_bit(i)) << i;
			}
			EXPECT_EQ(bitmap_pos_to_ord(old.p(), n, n), -1);

			Map d = random_map(rng, n);
			bitmap_remap(d.p(), src.p(), old.p(), nw.p(), n);
			EXPECT_EQ(d.bits(), want);
		}
	}
	// Bits 4..7 map onto 12..15; bit 1 (not in old) stays.
	unsigned long src = (1UL << 1) | (1UL << 5) | (1UL << 7), old = 0xf0, nw = 0xf000, d = 0;
	bitmap_remap(&d, &src, &old, &nw, 16);
	EXPECT_EQ(d, (1UL << 1) | (1UL << 13) | (1UL << 15));
	EXPECT_EQ(bitmap_pos_to_ord(&old, 6, 16), 2);
	EXPECT_EQ(bitmap_pos_to_ord(&old, 3, 16), -1);
}

TEST(Bitmap, Arr32ConversionRoundTripsAndMasksTheEnd)
{
	std::mt19937_64 rng(9);
	for (unsigned int n : sizes()) {
		SCOPED_TRACE(n);
		Map m = random_map(rng, n);
		std::vector<u32> buf(BITS_TO_U32(n), 0xdeadbeef);
		bitmap_to_arr32(buf.data(), m.p(), n);
		for (unsigned int i = 0; i < buf.size() * 32; i++) {
			bool want = i < n && m.bit(i);
			ASSERT_EQ((buf[i / 32] >> (i % 32)) & 1, (u32)want) << i;
		}

		for (auto &x : buf)
			x = (u32)rng(); // garbage beyond n in the last element
		Map back = random_map(rng, n);
		bitmap_from_arr32(back.p(), buf.data(), n);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(back.bit(i), (bool)((buf[i / 32] >> (i % 32)) & 1)) << i;
		EXPECT_EQ(back.tail(), 0UL);
	}
}

TEST(Bitmap, AllocGivesEnoughWordsAndZeroes)
{
	for (unsigned int n : {1u, 64u, 65u, 1000u}) {
		unsigned long *z = bitmap_zalloc(n, GFP_KERNEL);
		ASSERT_NE(z, nullptr);
		EXPECT_EQ(find_first_bit(z, n), (unsigned long)n);
		z[BITS_TO_LONGS(n) - 1] = ~0UL; // the last word is ours to write
		bitmap_free(z);
		unsigned long *a = bitmap_alloc_node(n, GFP_KERNEL, 0);
		ASSERT_NE(a, nullptr);
		bitmap_fill(a, n);
		bitmap_free(a);
	}
}

TEST(Bitmap, MemweightCountsAnyAlignmentAndLength)
{
	std::mt19937_64 rng(10);
	alignas(8) unsigned char buf[96];
	for (auto &c : buf)
		c = (unsigned char)rng();
	for (size_t off = 0; off < 16; off++)
		for (size_t len = 0; off + len <= sizeof(buf); len++) {
			size_t want = 0;
			for (size_t i = off; i < off + len; i++)
				want += __builtin_popcount(buf[i]);
			ASSERT_EQ(memweight(buf + off, len), want) << "offset " << off << " length " << len;
		}
}

TEST(Bitmap, SoftwarePopulationCounts)
{
	std::mt19937_64 rng(11);
	std::vector<u64> v = {0, 1, ~0ULL, 1ULL << 63, 0x5555555555555555ULL, 0xaaaaaaaaaaaaaaaaULL,
	                      0x00ff00ff00ff00ffULL, 0x8000000080000000ULL};
	for (int i = 0; i < 200; i++)
		v.push_back(rng());
	for (u64 x : v) {
		EXPECT_EQ(__sw_hweight64(x), (unsigned long)__builtin_popcountll(x)) << std::hex << x;
		EXPECT_EQ(__sw_hweight32((u32)x), (unsigned int)__builtin_popcount((u32)x)) << std::hex << x;
		EXPECT_EQ(hweight64(x), (unsigned long)__builtin_popcountll(x));
	}
}

// The text forms parse back into the bitmap they were made from.
TEST(Bitmap, TextRoundTripsThroughParsers)
{
	std::mt19937_64 rng(12);
	for (unsigned int n : sizes()) {
		SCOPED_TRACE(n);
		Map m(n);
		for (unsigned int i = 0; i < n; i++)
			m.put(i, rng() % 3 == 0);

		std::string list;
		unsigned int start, end;
		for_each_set_bitrange(start, end, m.p(), n) {
			if (!list.empty())
				list += ",";
			list += std::to_string(start);
			if (end - start > 1)
				list += "-" + std::to_string(end - 1);
		}
		Map parsed = random_map(rng, n);
		ASSERT_EQ(bitmap_parselist(list.c_str(), parsed.p(), (int)n), 0) << list;
		EXPECT_TRUE(bitmap_equal(parsed.p(), m.p(), n)) << list;

		// Hexadecimal: 32-bit chunks, most significant first.
		std::vector<u32> chunks(BITS_TO_U32(n));
		bitmap_to_arr32(chunks.data(), m.p(), n);
		std::string hex;
		for (size_t k = chunks.size(); k-- > 0;) {
			char piece[16];
			snprintf(piece, sizeof(piece), k + 1 == chunks.size() ? "%x" : ",%08x", chunks[k]);
			hex += piece;
		}
		parsed = random_map(rng, n);
		ASSERT_EQ(bitmap_parse(hex.c_str(), (unsigned int)hex.size(), parsed.p(), (int)n), 0) << hex;
		EXPECT_TRUE(bitmap_equal(parsed.p(), m.p(), n)) << hex;
	}
}

// Single-bit operations: the atomic and the plain families behave alike on one thread.
struct BitOps {
	const char *name;
	void (*set)(long, volatile unsigned long *);
	void (*clear)(long, volatile unsigned long *);
	void (*change)(long, volatile unsigned long *);
	bool (*test_set)(long, volatile unsigned long *);
	bool (*test_clear)(long, volatile unsigned long *);
	bool (*test_change)(long, volatile unsigned long *);
};

TEST(BitOps, EachOperationChangesOnlyItsBit)
{
	const BitOps families[] = {
		{"atomic", set_bit, clear_bit, change_bit, test_and_set_bit, test_and_clear_bit,
		 test_and_change_bit},
		{"plain", __set_bit, __clear_bit, __change_bit, __test_and_set_bit, __test_and_clear_bit,
		 __test_and_change_bit},
	};
	std::mt19937_64 rng(13);
	for (const auto &f : families) {
		for (long nr : {0L, 1L, 31L, 32L, 63L, 64L, 65L, 127L, 128L, 191L}) {
			SCOPED_TRACE(testing::Message() << f.name << " bit " << nr);
			unsigned long w[3], ref[3];
			for (int k = 0; k < 3; k++)
				w[k] = ref[k] = rng();
			const unsigned long mask = 1UL << (nr % 64);
			unsigned long &r = ref[nr / 64];
			auto same = [&] { return w[0] == ref[0] && w[1] == ref[1] && w[2] == ref[2]; };

			f.set(nr, w);
			r |= mask;
			EXPECT_TRUE(same());
			EXPECT_TRUE(test_bit(nr, w));
			f.clear(nr, w);
			r &= ~mask;
			EXPECT_TRUE(same());
			EXPECT_FALSE(test_bit(nr, w));
			f.change(nr, w);
			r ^= mask;
			EXPECT_TRUE(same());

			EXPECT_TRUE(f.test_set(nr, w)); // was set by change
			EXPECT_TRUE(f.test_clear(nr, w));
			r &= ~mask;
			EXPECT_FALSE(f.test_clear(nr, w));
			EXPECT_FALSE(f.test_set(nr, w));
			r |= mask;
			EXPECT_TRUE(f.test_change(nr, w));
			r ^= mask;
			EXPECT_FALSE(f.test_change(nr, w));
			r ^= mask;
			EXPECT_TRUE(same());
		}
	}
}

TEST(BitOps, AtomicFormsLoseNoUpdateUnderContention)
{
	// Threads flip their own bits of one shared word an odd number of times and take turns through
	// a bit lock in the next word; a non-atomic read-modify-write would drop flips or let two
	// holders in at once.
	constexpr int kThreads = 4, kRounds = 20001;
	unsigned long w[2] = {0, 0};
	long counter = 0;
	std::atomic<bool> stuck{false}; // a lost unlock leaves the bit lock set forever
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < kRounds && !stuck; i++) {
				change_bit(t * 9, w);
				for (long spins = 0; test_and_set_bit_lock(64 + 3, w); spins++)
					if (spins > 200000000 || stuck) {
						stuck = true;
						return;
					}
				long c = counter; // a lost exclusion shows as a lost increment
				std::atomic_signal_fence(std::memory_order_seq_cst);
				counter = c + 1;
				clear_bit_unlock(64 + 3, w);
			}
		});
	for (auto &th : threads)
		th.join();
	ASSERT_FALSE(stuck);
	unsigned long want = 0;
	for (int t = 0; t < kThreads; t++)
		want |= 1UL << (t * 9);
	EXPECT_EQ(w[0], want);
	EXPECT_EQ(w[1], 0UL);
	EXPECT_EQ(counter, (long)kThreads * kRounds);
}

TEST(BitOps, ScansAndMasks)
{
	struct {
		unsigned long x;
		unsigned long ffs0, fls0; // __ffs, __fls
		int fls1;                 // fls64
	} const cases[] = {
		{1, 0, 0, 1}, {0x80, 7, 7, 8}, {0x8000000000000000UL, 63, 63, 64}, {0x8000000000000001UL, 0, 63, 64},
		{0x0000000100000000UL, 32, 32, 33},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(__ffs(c.x), c.ffs0) << std::hex << c.x;
		EXPECT_EQ(__fls(c.x), c.fls0) << std::hex << c.x;
		EXPECT_EQ(fls64(c.x), c.fls1) << std::hex << c.x;
		EXPECT_EQ(ffz(~c.x), c.ffs0) << std::hex << c.x;
	}
	EXPECT_EQ(fls(0), 0);
	EXPECT_EQ(fls64(0), 0);
	EXPECT_EQ(fls(0x80000000u), 32);
	EXPECT_EQ(ffs(0), 0);
	EXPECT_EQ(ffs(0x10), 5);
	EXPECT_EQ(GENMASK(63, 0), ~0UL);
	EXPECT_EQ(GENMASK(39, 4), 0xfffffffff0UL);
	EXPECT_EQ(GENMASK_ULL(0, 0), 1ULL);
	EXPECT_EQ(get_count_order(1), 0);
	EXPECT_EQ(get_count_order(4), 2);
	EXPECT_EQ(get_count_order(5), 3);
	EXPECT_EQ(sign_extend32(0x80, 7), -128);
	EXPECT_EQ(sign_extend64(0x7f, 7), 127);
}

} // namespace
