// Strict and lenient number parsing.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <type_traits>

#include <zorvo/errno.h>
#include <zorvo/kstrtox.h>

namespace {

TEST(Kstrtoull, BasesPrefixesSignsAndTrailingText)
{
	struct Case {
		const char *s;
		unsigned int base;
		int ret;
		unsigned long long value;
	} cases[] = {
		{ "0", 10, 0, 0 },
		{ "123", 10, 0, 123 },
		{ "+123", 10, 0, 123 },
		{ "123\n", 10, 0, 123 },
		{ "123\n\n", 10, -EINVAL, 0 },
		{ "123 ", 10, -EINVAL, 0 },
		{ " 123", 10, -EINVAL, 0 },
		{ "", 10, -EINVAL, 0 },
		{ "\n", 10, -EINVAL, 0 },
		{ "+", 10, -EINVAL, 0 },
		{ "-1", 10, -EINVAL, 0 },
		{ "++1", 10, -EINVAL, 0 },
		{ "12a", 10, -EINVAL, 0 },
		{ "0x1F\n", 0, 0, 31 },
		{ "0X1f", 0, 0, 31 },
		{ "0x", 0, -EINVAL, 0 },
		{ "0xg", 0, -EINVAL, 0 },
		{ "010", 0, 0, 8 },
		{ "08", 0, -EINVAL, 0 },
		{ "0", 0, 0, 0 },
		{ "99", 0, 0, 99 },
		{ "0x10", 16, 0, 16 },
		{ "10", 16, 0, 16 },
		{ "ffFF", 16, 0, 0xffff },
		{ "0x", 16, -EINVAL, 0 },
		{ "777", 8, 0, 0777 },
		{ "8", 8, -EINVAL, 0 },
		{ "18446744073709551615", 10, 0, ULLONG_MAX },
		{ "18446744073709551616", 10, -ERANGE, 0 },
		{ "99999999999999999999", 10, -ERANGE, 0 },
		{ "0xffffffffffffffff", 0, 0, ULLONG_MAX },
		{ "0x10000000000000000", 0, -ERANGE, 0 },
		{ "1777777777777777777777", 8, 0, ULLONG_MAX },
		{ "2000000000000000000000", 8, -ERANGE, 0 },
		// Overflow is reported even when garbage follows.
		{ "18446744073709551616x", 10, -ERANGE, 0 },
	};
	for (const auto &c : cases) {
		unsigned long long v = 0xdeadbeef;
		EXPECT_EQ(kstrtoull(c.s, c.base, &v), c.ret) << '"' << c.s << "\" base " << c.base;
		EXPECT_EQ(v, c.ret ? 0xdeadbeef : c.value) << '"' << c.s << "\" base " << c.base;
	}
}

TEST(Kstrtoll, SignedRange)
{
	struct Case {
		const char *s;
		int ret;
		long long value;
	} cases[] = {
		{ "-9223372036854775808", 0, LLONG_MIN },
		{ "-9223372036854775809", -ERANGE, 0 },
		{ "9223372036854775807", 0, LLONG_MAX },
		{ "9223372036854775808", -ERANGE, 0 },
		{ "-18446744073709551615", -ERANGE, 0 },
		{ "-0", 0, 0 },
		{ "+5", 0, 5 },
		{ "-+5", -EINVAL, 0 },
		{ "--5", -EINVAL, 0 },
		{ "-12\n", 0, -12 },
		{ "-", -EINVAL, 0 },
	};
	for (const auto &c : cases) {
		long long v = 77;
		EXPECT_EQ(kstrtoll(c.s, 10, &v), c.ret) << c.s;
		EXPECT_EQ(v, c.ret ? 77 : c.value) << c.s;
	}
	long long v;
	EXPECT_EQ(kstrtoll("-0x10", 0, &v), 0);
	EXPECT_EQ(v, -16);
}

// Each narrow form: the edges of its range are accepted, one beyond is -ERANGE and the result
// is left alone.
template <typename T, typename F> void check_range(F fn, const char *lo, T lo_v, const char *below,
                                                   const char *hi, T hi_v, const char *above)
{
	T v = (T)42;
	EXPECT_EQ(fn(lo, 10, &v), 0) << lo;
	EXPECT_EQ(v, lo_v);
	EXPECT_EQ(fn(hi, 10, &v), 0) << hi;
	EXPECT_EQ(v, hi_v);
	v = (T)42;
	// Unsigned forms take no sign at all.
	EXPECT_EQ(fn(below, 10, &v), std::is_signed_v<T> ? -ERANGE : -EINVAL) << below;
	EXPECT_EQ(fn(above, 10, &v), -ERANGE) << above;
	EXPECT_EQ(fn("12x", 10, &v), -EINVAL);
	EXPECT_EQ(v, (T)42);
}

TEST(KstrtoNarrow, RangesOfEveryWidth)
{
	check_range<unsigned int>(kstrtouint, "0", 0u, "-1", "4294967295", UINT_MAX, "4294967296");
	check_range<int>(kstrtoint, "-2147483648", INT_MIN, "-2147483649", "2147483647", INT_MAX, "2147483648");
	check_range<u16>(kstrtou16, "0", 0, "-1", "65535", 65535, "65536");
	check_range<s16>(kstrtos16, "-32768", -32768, "-32769", "32767", 32767, "32768");
	check_range<u8>(kstrtou8, "0", 0, "-1", "255", 255, "256");
	check_range<s8>(kstrtos8, "-128", -128, "-129", "127", 127, "128");
	check_range<unsigned long>(kstrtoul, "0", 0ul, "-1", "18446744073709551615", ULONG_MAX,
	                           "18446744073709551616");
	check_range<long>(kstrtol, "-9223372036854775808", LONG_MIN, "-9223372036854775809",
	                  "9223372036854775807", LONG_MAX, "9223372036854775808");
}

TEST(Kstrtobool, Words)
{
	struct Case {
		const char *s;
		int ret;
		bool value;
	} cases[] = {
		{ "y", 0, true },   { "Yes", 0, true }, { "t", 0, true },   { "T", 0, true },  { "1", 0, true },
		{ "n", 0, false },  { "No", 0, false }, { "f", 0, false },  { "F", 0, false }, { "0", 0, false },
		{ "on", 0, true },  { "oN", 0, true },  { "ON\n", 0, true }, { "off", 0, false }, { "OF", 0, false },
		{ "o", -EINVAL, false }, { "ox", -EINVAL, false }, { "", -EINVAL, false }, { "2", -EINVAL, false },
		{ "maybe", -EINVAL, false },
	};
	for (const auto &c : cases) {
		bool v = !c.value;
		EXPECT_EQ(kstrtobool(c.s, &v), c.ret) << c.s;
		EXPECT_EQ(v, c.ret ? !c.value : c.value) << c.s;
	}
	bool v = true;
	EXPECT_EQ(kstrtobool(nullptr, &v), -EINVAL);
	EXPECT_TRUE(v);
}

TEST(SimpleStrto, StopAtTheFirstNonDigitWithoutErrors)
{
	struct Case {
		const char *s;
		unsigned int base;
		unsigned long long value;
		size_t end;
	} cases[] = {
		{ "123abc", 10, 123, 3 },
		{ "0x1fz", 0, 0x1f, 4 },
		{ "0xz", 0, 0, 1 }, // octal 0, stops at the 'x'
		{ "0x", 16, 0, 2 },
		{ "017", 0, 15, 3 },
		{ "abc", 10, 0, 0 },
		{ "", 10, 0, 0 },
		{ "ff", 16, 255, 2 },
		{ "18446744073709551617", 10, 1, 20 }, // wraps silently
	};
	for (const auto &c : cases) {
		char *end = nullptr;
		EXPECT_EQ(simple_strtoull(c.s, &end, c.base), c.value) << c.s;
		EXPECT_EQ((size_t)(end - c.s), c.end) << c.s;
		EXPECT_EQ(simple_strtoul(c.s, nullptr, c.base), c.value) << c.s;
	}
	char *end;
	EXPECT_EQ(simple_strtol("-42x", &end, 10), -42);
	EXPECT_EQ(*end, 'x');
	EXPECT_EQ(simple_strtoll("-0x10", &end, 0), -16);
	EXPECT_EQ(*end, '\0');
	EXPECT_EQ(simple_strtol("7", nullptr, 0), 7);
}

TEST(ParseInteger, CountsCharactersAndFlagsOverflow)
{
	unsigned long long v;
	EXPECT_EQ(_parse_integer("12345", 10, &v), 5u);
	EXPECT_EQ(v, 12345u);
	EXPECT_EQ(_parse_integer_limit("12345", 10, &v, 3), 3u);
	EXPECT_EQ(v, 123u);
	unsigned int rv = _parse_integer("123456789012345678901", 10, &v);
	EXPECT_EQ(rv & ~KSTRTOX_OVERFLOW, 21u);
	EXPECT_TRUE(rv & KSTRTOX_OVERFLOW);

	unsigned int base = 0;
	const char *s = "0x1";
	EXPECT_EQ(_parse_integer_fixup_radix(s, &base), s + 2);
	EXPECT_EQ(base, 16u);
	base = 0;
	s = "0xq";
	EXPECT_EQ(_parse_integer_fixup_radix(s, &base), s);
	EXPECT_EQ(base, 8u);
	base = 10;
	s = "0x1";
	EXPECT_EQ(_parse_integer_fixup_radix(s, &base), s);
	EXPECT_EQ(base, 10u);
}

} // namespace
