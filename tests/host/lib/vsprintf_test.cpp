// The formatting engine. For the standard conversions the C library's snprintf is the oracle, byte
// for byte and return value for return value; the kernel-specific behaviours are checked against
// fixed expectations.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "libc_renamed.h"
#include <zorvo/bug.h>
#include <zorvo/err.h>
#include <zorvo/sprintf.h>

namespace {

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat"

// Our output (up to 255 characters) and return value for a format and arguments.
struct Out {
	std::string text;
	int ret;
};

Out ours(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	int r = zorvo_test_vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return { buf, r };
}

std::string text(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	zorvo_test_vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

// Ours against the C library at several buffer sizes (whole, cut, one byte, none).
template <typename... A> void same_as_libc(const std::string &fmt, A... args)
{
	char want[512], got[512];
	int wlen = snprintf(want, sizeof(want), fmt.c_str(), args...);
	ASSERT_GE(wlen, 0);
	std::vector<size_t> sizes = { sizeof(want), (size_t)wlen + 1, (size_t)wlen, (size_t)wlen / 2, 1, 0 };
	for (size_t size : sizes) {
		memset(want, 'Z', sizeof(want));
		memset(got, 'Z', sizeof(got));
		int w = snprintf(want, size, fmt.c_str(), args...);
		int g = zorvo_test_snprintf(size ? got : nullptr, size, fmt.c_str(), args...);
		ASSERT_EQ(g, w) << "format \"" << fmt << "\" size " << size;
		ASSERT_EQ(0, memcmp(want, got, sizeof(want))) << "format \"" << fmt << "\" size " << size
		                                              << ": want \"" << std::string(want, std::min(size, (size_t)w))
		                                              << "\" got \"" << std::string(got, std::min(size, (size_t)g))
		                                              << "\"";
	}
}

// Flag sets, widths and precisions combined with every integer conversion. Left out are the
// places where the kernel deliberately differs from C (covered below): the 0 flag together with a
// precision, '#' with octal and a precision, '#x' of zero, and precision 0 of the value 0.
const char *const kFlags[] = { "", "-", "+", " ", "#", "0", "-+", "+ ", "#0", "-#", "0+", " 0", "-0" };
const char *const kWidths[] = { "", "1", "5", "23" };
const char *const kPrecisions[] = { "", ".0", ".1", ".4", ".21" };

template <typename T> void integer_table(const char *length, const char *convs, const std::vector<T> &values)
{
	for (const char *conv = convs; *conv; conv++) {
		for (const char *flags : kFlags) {
			for (const char *width : kWidths) {
				for (const char *prec : kPrecisions) {
					bool has_prec = *prec != '\0';
					if (has_prec && strchr(flags, '0'))
						continue;
					if (has_prec && strchr(flags, '#') && *conv == 'o')
						continue;
					std::string fmt = std::string("<%") + flags + width + prec + length + *conv + ">";
					for (T v : values) {
						// The value as printed, after hh/h truncation.
						unsigned long long shown = (unsigned long long)v;
						if (!strcmp(length, "hh"))
							shown &= 0xff;
						else if (!strcmp(length, "h"))
							shown &= 0xffff;
						if (shown == 0 && strchr(flags, '#') && (*conv == 'x' || *conv == 'X'))
							continue;
						if (shown == 0 && !strcmp(prec, ".0"))
							continue;
						same_as_libc(fmt, v);
					}
				}
			}
		}
	}
}

TEST(VsnprintfOracle, IntegerConversionsMatchTheCLibrary)
{
	integer_table<int>("", "diuxXo", { 0, 1, -1, 7, 42, -42, 255, 4096, 65537, INT_MAX, INT_MIN });
	integer_table<int>("hh", "diuxXo", { 0, 127, 128, 255, 256, -1, -129, 0x12345 });
	integer_table<int>("h", "diuxXo", { 0, 32767, 32768, 65535, 65537, -1, -40000 });
	integer_table<long>("l", "diuxXo", { 0L, -1L, LONG_MIN, LONG_MAX, 1234567890123L, -98765432101L });
	integer_table<long long>("ll", "diuxXo", { 0LL, -1LL, LLONG_MIN, LLONG_MAX, 100000000LL, 99999999LL });
	integer_table<size_t>("z", "uxXo", { (size_t)0, (size_t)1, SIZE_MAX, (size_t)1 << 40 });
	integer_table<ssize_t>("z", "di", { (ssize_t)0, (ssize_t)-1, (ssize_t)1 << 40 });
	integer_table<ptrdiff_t>("t", "dixX", { (ptrdiff_t)0, (ptrdiff_t)-5, PTRDIFF_MAX, PTRDIFF_MIN });
}

TEST(VsnprintfOracle, DecimalDigitGroups)
{
	// Around every power of ten and the eight-digit group boundaries, and random values.
	std::vector<unsigned long long> v = { 0, ULLONG_MAX, 9999999999999999ull, 10000000000000000ull,
		                              18446744073709551615ull / 10 };
	unsigned long long p = 1;
	for (int i = 0; i < 20; i++, p *= 10) {
		v.push_back(p);
		v.push_back(p - 1);
		v.push_back(p + 1);
	}
	std::mt19937_64 rng(1);
	for (int i = 0; i < 2000; i++)
		v.push_back(rng() >> (rng() % 64));
	for (unsigned long long x : v) {
		same_as_libc("%llu", x);
		same_as_libc("%lld", (long long)x);
		same_as_libc("%llx", x);
		same_as_libc("%llo", x);
	}
}

TEST(VsnprintfOracle, StringsCharactersAndStars)
{
	for (const char *s : { "", "a", "ab", "abcdef", "a longer string of text" }) {
		for (const char *f : { "%s", "%5s", "%-5s", "%.3s", "%.0s", "%10.2s", "%-10.2s", "[%1s]", "%.30s" })
			same_as_libc(f, s);
		for (int w : { -7, -1, 0, 3, 9 }) {
			same_as_libc("%*s|", w, s);
			same_as_libc("%-*s|", w, s);
		}
		for (int pr : { 0, 1, 4, 100 })
			same_as_libc("%.*s|", pr, s);
	}
	for (int c : { (int)'x', (int)'A', (int)' ', 0xe9 }) {
		for (const char *f : { "%c", "%3c", "%-3c", "<%1c>", "%-1c|" })
			same_as_libc(f, c);
	}
	for (int w : { -6, -1, 0, 1, 6 }) {
		same_as_libc("%*d|", w, 42);
		same_as_libc("%0*d|", w, -42);
		same_as_libc("%*.*x|", w, 3, 255);
	}
	same_as_libc("100%% sure %d%%", 5);
	same_as_libc("plain text without conversions");
	same_as_libc("%s=%d, %s=%x; %c%c%c", "a", 1, "b", 0x1f, 'x', 'y', 'z');
}

TEST(Vsnprintf, KernelSpecificFormatting)
{
	struct Case {
		std::string got, want;
	} cases[] = {
		// '#x' of zero keeps its prefix; zero padding survives a precision.
		{ text("%#x", 0), "0x0" },
		{ text("%#X", 255), "0XFF" },
		{ text("%#o", 8), "010" },
		{ text("%#o", 0), "0" },
		{ text("%#10x", 255), "      0xff" },
		{ text("%#010x", 255), "0x000000ff" },
		{ text("%08.3d", 5), "00000005" },
		{ text("%.0d", 0), "0" },
		{ text("%.3d", 5), "005" },
		{ text("%2d", 100), "100" },
		// A '.' with no digits leaves the precision unset.
		{ text("%.d", 0), "0" },
		// A negative '*' precision means precision 0, not "none".
		{ text("%.*s|", -1, "abc"), "|" },
		{ text("%.*d|", -1, 0), "0|" },
		{ text("%*d|", -5, 1), "1    |" },
		// L is the 64-bit qualifier for integers.
		{ text("%Lx", 0x123456789abcull), "123456789abc" },
		{ text("%Ld", -5ll), "-5" },
		{ text("%zd %zu", (ssize_t)-1, (size_t)-1), "-1 18446744073709551615" },
		{ text("%hhd %hu", 255, 65537), "-1 1" },
		{ text("%lld", LLONG_MIN), "-9223372036854775808" },
		// Bad string pointers are not followed.
		{ text("%s", (char *)nullptr), "(null)" },
		{ text("%.3s", (char *)nullptr), "(nu" },
		{ text("%8s|", (char *)nullptr), "  (null)|" },
		{ text("%s", (char *)1), "(efault)" },
		{ text("%s", (char *)4095), "(efault)" },
		{ text("%s", (char *)ERR_PTR(-22)), "(efault)" },
		// The width of %% is ignored; a NUL character is emitted like any other.
		{ text("a%5%b"), "a%b" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.got, c.want);

	char buf[8];
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(zorvo_test_snprintf(buf, sizeof(buf), "a%cb", 0), 3);
	EXPECT_EQ(0, memcmp(buf, "a\0b\0", 4));
}

TEST(Vsnprintf, SizesAndReturnValues)
{
	char buf[16];

	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(zorvo_test_snprintf(buf, 0, "abc"), 3);
	EXPECT_EQ(buf[0], 'Z');
	EXPECT_EQ(zorvo_test_snprintf(nullptr, 0, "%d-%s", 12345, "xyz"), 9);

	EXPECT_EQ(zorvo_test_snprintf(buf, 4, "abcdef"), 6);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(scnprintf(buf, 4, "abcdef"), 3);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(scnprintf(buf, 16, "abcdef"), 6);
	EXPECT_EQ(scnprintf(buf, 0, "abcdef"), 0);
	EXPECT_EQ(scnprintf(buf, 1, "abcdef"), 0);
	EXPECT_STREQ(buf, "");

	// A right-justified string cut by the buffer: the padding comes first.
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(zorvo_test_snprintf(buf, 4, "%6s", "ab"), 6);
	EXPECT_EQ(0, memcmp(buf, "   \0", 4));
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(zorvo_test_snprintf(buf, 6, "%6s", "ab"), 6);
	EXPECT_EQ(0, memcmp(buf, "    a\0", 6));

	EXPECT_EQ(zorvo_test_sprintf(buf, "%d:%s", -7, "ok"), 5);
	EXPECT_STREQ(buf, "-7:ok");
}

TEST(Vsnprintf, OversizedBufferIsRefusedWithOneWarning)
{
	char buf[4] = "xyz";
	unsigned int before = zorvo_host_warn_count;
	EXPECT_EQ(zorvo_test_snprintf(buf, (size_t)INT_MAX + 1, "abc"), 0);
	EXPECT_STREQ(buf, "xyz");
	EXPECT_EQ(zorvo_host_warn_count, before + 1);
	EXPECT_EQ(zorvo_test_snprintf(buf, (size_t)INT_MAX + 1, "abc"), 0);
	EXPECT_EQ(zorvo_host_warn_count, before + 1);
}

TEST(Vsnprintf, UnsupportedConversionStopsTheOutputAndWarnsOnce)
{
	int n = -1;
	unsigned int before = zorvo_host_warn_count;
	Out o = ours("ab%ncd%d", &n, 5);
	EXPECT_EQ(o.text, "ab");
	EXPECT_EQ(o.ret, 2);
	EXPECT_EQ(n, -1);
	EXPECT_EQ(zorvo_host_warn_count, before + 1);

	o = ours("x%5qy%d", 1);
	EXPECT_EQ(o.text, "x");
	EXPECT_EQ(o.ret, 1);
	o = ours("tail%");
	EXPECT_EQ(o.text, "tail");
	// LL is not a qualifier: the second L is an unsupported conversion.
	o = ours("v%LLd", 1ll);
	EXPECT_EQ(o.text, "v");
	EXPECT_EQ(zorvo_host_warn_count, before + 1);
}

TEST(Vsnprintf, OutOfRangeStarArgumentsAreClamped)
{
	char buf[8];
	unsigned int before = zorvo_host_warn_count;
	EXPECT_EQ(zorvo_test_snprintf(buf, sizeof(buf), "%*d", 10000000, 1), 8388607);
	EXPECT_EQ(zorvo_host_warn_count, before + 1);
	EXPECT_EQ(zorvo_test_snprintf(buf, sizeof(buf), "%*d", -10000000, 1), 8388607);
	EXPECT_STREQ(buf, "1      ");
	EXPECT_EQ(zorvo_test_snprintf(buf, sizeof(buf), "%.*d", 40000, 1), 32767);
	EXPECT_EQ(zorvo_test_snprintf(buf, sizeof(buf), "%.*s|", -40000, "abc"), 1);
	EXPECT_EQ(zorvo_host_warn_count, before + 2);
	// Values that fit are used as given.
	EXPECT_EQ(zorvo_test_snprintf(buf, sizeof(buf), "%*d", 8388607, 1), 8388607);
	EXPECT_EQ(zorvo_test_snprintf(buf, sizeof(buf), "%.*d", 32767, 1), 32767);
	EXPECT_EQ(zorvo_host_warn_count, before + 2);
}

TEST(Vsnprintf, PlainPointersAreNotRevealed)
{
	int object;
	void *p = &object;
	char raw[32];
	snprintf(raw, sizeof(raw), "%016lx", (unsigned long)p);

	EXPECT_EQ(text("%p", p), "(____ptrval____)");
	EXPECT_EQ(text("%p", nullptr), "0000000000000000");
	EXPECT_EQ(text("%p", ERR_PTR(-22)), "ffffffffffffffea");
	EXPECT_EQ(text("%px", p), raw);
	EXPECT_EQ(text("%8px", (void *)0x1234), "    1234");
	// Letters after the 'p' belong to the conversion even when unused.
	EXPECT_EQ(text("[%pJabc9]", p), "[(____ptrval____)]");
	EXPECT_EQ(text("[%p-x]", p), "[(____ptrval____)-x]");

	no_hash_pointers = true;
	EXPECT_EQ(text("%p", p), raw);
	no_hash_pointers = false;
}

TEST(NumToStr, RightAlignsOrRefuses)
{
	struct Case {
		int size;
		unsigned long long num;
		unsigned int width;
		int ret;
		const char *want;
	} cases[] = {
		{ 3, 0, 3, 3, "  0" },
		{ 4, 12345, 0, 0, "" },
		{ 5, 12345, 0, 5, "12345" },
		{ 8, 12345, 7, 7, "  12345" },
		{ 8, 12345, 2, 5, "12345" },
		{ 6, 7, 7, 0, "" },
		{ 20, ULLONG_MAX, 0, 20, "18446744073709551615" },
	};
	for (const auto &c : cases) {
		char buf[32];
		memset(buf, 'Z', sizeof(buf));
		EXPECT_EQ(num_to_str(buf, c.size, c.num, c.width), c.ret) << c.num;
		EXPECT_EQ(std::string(buf, c.ret), c.want);
		EXPECT_EQ(buf[c.ret], 'Z') << "no terminator is written";
	}
}

} // namespace
