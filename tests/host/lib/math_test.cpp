// Integer math helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numeric>
#include <random>

#include <zorvo/bug.h>
#include <zorvo/math.h>

namespace {

TEST(Gcd, AgainstStdGcd)
{
	EXPECT_EQ(gcd(0, 6), 6ul);
	EXPECT_EQ(gcd(6, 0), 6ul);
	EXPECT_EQ(gcd(0, 0), 0ul);
	EXPECT_EQ(gcd(12, 18), 6ul);
	EXPECT_EQ(gcd(1ul << 40, 3ul << 20), 1ul << 20);
	std::mt19937_64 rng(9);
	for (int i = 0; i < 20000; i++) {
		unsigned long a = rng() >> (rng() % 64), b = rng() >> (rng() % 64);
		unsigned long f = 1ul << (rng() % 12);
		a *= f;
		b *= f;
		ASSERT_EQ(gcd(a, b), std::gcd(a, b)) << a << " " << b;
	}
}

TEST(Lcm, ZeroAndNonZero)
{
	EXPECT_EQ(lcm(4, 6), 12ul);
	EXPECT_EQ(lcm(0, 6), 0ul);
	EXPECT_EQ(lcm(7, 7), 7ul);
	EXPECT_EQ(lcm_not_zero(0, 6), 6ul);
	EXPECT_EQ(lcm_not_zero(5, 0), 5ul);
	EXPECT_EQ(lcm_not_zero(4, 6), 12ul);
	EXPECT_EQ(lcm_not_zero(0, 0), 0ul);
}

TEST(IntPow, SquaringAndWrap)
{
	EXPECT_EQ(int_pow(7, 0), 1u);
	EXPECT_EQ(int_pow(0, 0), 1u);
	EXPECT_EQ(int_pow(3, 13), 1594323u);
	EXPECT_EQ(int_pow(2, 63), 1ull << 63);
	EXPECT_EQ(int_pow(2, 64), 0u);
	EXPECT_EQ(int_pow(10, 19), 10000000000000000000ull);
}

TEST(IntSqrt, FloorOfTheRoot)
{
	EXPECT_EQ(int_sqrt(0), 0ul);
	EXPECT_EQ(int_sqrt(1), 1ul);
	EXPECT_EQ(int_sqrt(15), 3ul);
	EXPECT_EQ(int_sqrt(16), 4ul);
	EXPECT_EQ(int_sqrt(ULONG_MAX), 4294967295ul);
	std::mt19937_64 rng(2);
	for (int i = 0; i < 20000; i++) {
		unsigned long x = rng() >> (rng() % 64);
		unsigned long r = int_sqrt(x);
		ASSERT_LE((unsigned __int128)r * r, x);
		ASSERT_GT((unsigned __int128)(r + 1) * (r + 1), x);
	}
}

TEST(IntLog, FixedPointLogarithms)
{
	EXPECT_EQ(intlog2(1), 0u);
	EXPECT_EQ(intlog2(2), 1u << 24);
	EXPECT_EQ(intlog2(1024), 10u << 24);
	for (u32 v : { 3u, 10u, 1000u, 12345u, 0x80000001u, 0xffffffffu }) {
		double want = std::log2((double)v) * (1 << 24);
		EXPECT_NEAR((double)intlog2(v), want, want * 1e-5 + 4) << v;
		double want10 = std::log10((double)v) * (1 << 24);
		EXPECT_NEAR((double)intlog10(v), want10, want10 * 1e-5 + 4) << v;
	}
	unsigned int before = zorvo_host_warn_count;
	EXPECT_EQ(intlog2(0), 0u);
	EXPECT_EQ(intlog10(0), 0u);
	EXPECT_EQ(zorvo_host_warn_count, before + 2);
}

TEST(Reciprocal, DividesLikeDivision)
{
	std::mt19937 rng(4);
	for (u32 d : { 1u, 2u, 3u, 7u, 10u, 1000u, 65537u, 0x7fffffffu, 0x80000000u, 0x80000001u, 0xffffffffu }) {
		struct reciprocal_value r = reciprocal_value(d);
		for (u32 a : { 0u, 1u, d - 1, d, d + 1, 0xffffffffu })
			ASSERT_EQ(reciprocal_divide(a, r), a / d) << a << "/" << d;
		for (int i = 0; i < 2000; i++) {
			u32 a = rng();
			ASSERT_EQ(reciprocal_divide(a, r), a / d) << a << "/" << d;
		}
	}
}

// a / d computed from the advanced form, as its users do.
u32 adv_divide(u32 a, const struct reciprocal_value_adv &r)
{
	if (r.is_wide_m) {
		u64 t = ((u64)a * r.m) >> 32;
		return (u32)((t + ((a - t) >> 1)) >> (r.sh - 1));
	}
	return (u32)(((u64)a * r.m) >> 32 >> r.sh);
}

TEST(Reciprocal, AdvancedFormWithFullPrecision)
{
	std::mt19937 rng(8);
	for (u32 d : { 3u, 5u, 7u, 10u, 641u, 1000000u, 0x7fffffffu }) {
		struct reciprocal_value_adv r = reciprocal_value_adv(d, 32);
		EXPECT_EQ(r.exp, 32 - __builtin_clz(d - 1));
		for (int i = 0; i < 2000; i++) {
			u32 a = rng();
			ASSERT_EQ(adv_divide(a, r), a / d) << a << "/" << d;
		}
	}
	// A divisor whose ceiling log is 32 is warned about and still computed.
	unsigned int before = zorvo_host_warn_count;
	struct reciprocal_value_adv r = reciprocal_value_adv(0x80000001u, 32);
	EXPECT_EQ(r.exp, 32);
	EXPECT_EQ(zorvo_host_warn_count, before + 1);
}

TEST(Rational, BestApproximation)
{
	struct Case {
		unsigned long n, d, maxn, maxd, wn, wd;
	} cases[] = {
		{ 31415, 10000, 255, 255, 245, 78 },
		{ 3, 1000, 5, 5, 0, 1 },
		{ 1, 3, 10, 10, 1, 3 },
		{ 6, 4, 10, 10, 3, 2 },
		{ 1, 1, 1, 1, 1, 1 },
		{ 1000, 1, 100, 100, 100, 1 },
	};
	for (const auto &c : cases) {
		unsigned long n = 0, d = 0;
		rational_best_approximation(c.n, c.d, c.maxn, c.maxd, &n, &d);
		EXPECT_EQ(n, c.wn) << c.n << "/" << c.d;
		EXPECT_EQ(d, c.wd) << c.n << "/" << c.d;
	}
	// No fraction within the bounds is closer than the one chosen.
	std::mt19937 rng(6);
	for (int i = 0; i < 300; i++) {
		unsigned long gn = rng() % 100000 + 1, gd = rng() % 100000 + 1, mx = rng() % 60 + 1;
		unsigned long n, d;
		rational_best_approximation(gn, gd, mx, mx, &n, &d);
		ASSERT_LE(n, mx);
		ASSERT_LE(d, mx);
		ASSERT_GT(d, 0u);
		double x = (double)gn / gd, err = std::fabs(x - (double)n / d);
		for (unsigned long q = 1; q <= mx; q++) {
			unsigned long p = std::min(mx, (unsigned long)std::llround(x * q));
			ASSERT_LE(err, std::fabs(x - (double)p / q) + 1e-12) << gn << "/" << gd << " max " << mx;
		}
	}
}

TEST(IterDiv, QuotientAndRemainder)
{
	u64 rem = 99;
	EXPECT_EQ(iter_div_u64_rem(10, 3, &rem), 3u);
	EXPECT_EQ(rem, 1u);
	EXPECT_EQ(iter_div_u64_rem(2, 5, &rem), 0u);
	EXPECT_EQ(rem, 2u);
	EXPECT_EQ(iter_div_u64_rem(3000000123ull, 1000000000u, &rem), 3u);
	EXPECT_EQ(rem, 123u);
}

} // namespace
