// String and memory routines, character classes. Ours are called by their test names (see
// libc_renamed.h); the C library serves as the oracle where its contract is the same.
#include <gtest/gtest.h>

#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "libc_renamed.h"
#include <zorvo/ctype.h>
#include <zorvo/string.h>

namespace {

// A buffer pre-filled with a marker byte, to see exactly which bytes a routine wrote.
struct Marked {
	char b[80];
	Marked() { memset(b, '#', sizeof(b)); }
};

TEST(Strscpy, FitsTruncatesAndZeroSize)
{
	struct Case {
		const char *src;
		size_t count;
		ssize_t ret;
		const char *expect; // destination text when count > 0
	} cases[] = {
		{ "abc", 4, 3, "abc" },
		{ "abc", 3, -E2BIG, "ab" },
		{ "abc", 1, -E2BIG, "" },
		{ "", 1, 0, "" },
		{ "01234567890123456789", 16, -E2BIG, "012345678901234" },
		{ "0123456789abcdef", 17, 16, "0123456789abcdef" },
		{ "0123456789abcdef", 16, -E2BIG, "0123456789abcde" },
		{ "01234567", 64, 8, "01234567" },
	};
	for (const auto &c : cases) {
		Marked m;
		EXPECT_EQ(sized_strscpy(m.b, c.src, c.count), c.ret) << c.src << " into " << c.count;
		EXPECT_STREQ(m.b, c.expect) << c.src << " into " << c.count;
		EXPECT_EQ(m.b[c.count], '#') << "wrote past the buffer: " << c.src;
	}

	Marked m;
	EXPECT_EQ(sized_strscpy(m.b, "abc", 0), -E2BIG);
	EXPECT_EQ(m.b[0], '#');
}

// Bytes of the source past its terminator never reach the destination: the rest of the word
// holding the terminator is cleared, and nothing beyond that word is touched.
TEST(Strscpy, BytesAfterTheTerminatorAreNotCopied)
{
	const char src[24] = "ab\0SECRETSECRETSECRET";
	Marked m;
	EXPECT_EQ(sized_strscpy(m.b, src, 20), 2);
	EXPECT_EQ(0, memcmp(m.b, "ab\0\0\0\0\0\0########", 16));

	const char src2[24] = "0123456789\0SECRETSECRE";
	Marked n;
	EXPECT_EQ(sized_strscpy(n.b, src2, 20), 10);
	EXPECT_EQ(0, memcmp(n.b, "0123456789\0\0\0\0\0\0####", 20));
}

TEST(Strscpy, ArrayFormUsesTheArraySize)
{
	char small[4];
	EXPECT_EQ(strscpy(small, "abcdef"), -E2BIG);
	EXPECT_STREQ(small, "abc");
}

// The word-at-a-time copy reads ahead of the terminator; that must never cross into an
// unmapped page. The source sits at the very end of a page followed by an inaccessible one.
TEST(Strscpy, NeverReadsIntoTheNextPageBeyondTheTerminator)
{
	long page = sysconf(_SC_PAGESIZE);
	char *area = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(area, MAP_FAILED);
	ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
	for (int len = 0; len < 12; len++) {
		char *src = area + page - (len + 1);
		memset(src, 'x', len);
		src[len] = '\0';
		char dst[64];
		EXPECT_EQ(sized_strscpy(dst, src, sizeof(dst)), len);
		EXPECT_EQ(std::string(dst), std::string(len, 'x'));
	}
	munmap(area, 2 * page);
}

TEST(Strlcat, AppendsWhatFitsAndReportsWantedLength)
{
	char buf[8] = "abc";
	EXPECT_EQ(strlcat(buf, "def", 8), 6u);
	EXPECT_STREQ(buf, "abcdef");

	char buf5[5] = "abc";
	EXPECT_EQ(strlcat(buf5, "def", 5), 6u);
	EXPECT_STREQ(buf5, "abcd");
}

TEST(StrlcatDeathTest, UnterminatedDestinationIsFatal)
{
	char big[16] = "abcd";
	EXPECT_DEATH(strlcat(big, "x", 4), "BUG");
}

TEST(Copying, StrncpyPadsAndDoesNotTerminateWhenFull)
{
	Marked m;
	EXPECT_EQ(zorvo_test_strncpy(m.b, "ab", 5), m.b);
	EXPECT_EQ(0, memcmp(m.b, "ab\0\0\0#", 6));

	Marked n;
	zorvo_test_strncpy(n.b, "abcdef", 3);
	EXPECT_EQ(0, memcmp(n.b, "abc#", 4));
}

TEST(Copying, StrncatAndStrcatAndStpcpy)
{
	char a[16] = "x";
	zorvo_test_strncat(a, "abc", 2);
	EXPECT_STREQ(a, "xab");
	zorvo_test_strncat(a, "abc", 0);
	EXPECT_STREQ(a, "xab");
	zorvo_test_strncat(a, "yz", 10);
	EXPECT_STREQ(a, "xabyz");

	char b[16] = "12";
	EXPECT_EQ(zorvo_test_strcat(b, "345"), b);
	EXPECT_STREQ(b, "12345");

	char c[16];
	char *end = zorvo_test_stpcpy(c, "hello");
	EXPECT_EQ(end, c + 5);
	EXPECT_EQ(*end, '\0');
	EXPECT_EQ(zorvo_test_strcpy(c, "hi"), c);
	EXPECT_STREQ(c, "hi");
}

TEST(Comparing, StrcmpFamilyIsUnsignedAndReturnsUnitValues)
{
	const char hi[] = { (char)0x80, 0 };
	struct Case {
		const char *a, *b;
		size_t n;
		int cmp, ncmp;
	} cases[] = {
		{ "a", "b", 1, -1, -1 },
		{ hi, "a", 1, 1, 1 },
		{ "abc", "abd", 2, -1, 0 },
		{ "abc", "abc", 10, 0, 0 },
		{ "ab", "abc", 3, -1, -1 },
		{ "x", "y", 0, -1, 0 },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(zorvo_test_strcmp(c.a, c.b), c.cmp) << c.a << " vs " << c.b;
		EXPECT_EQ(zorvo_test_strncmp(c.a, c.b, c.n), c.ncmp) << c.a << " vs " << c.b << " n=" << c.n;
	}
}

TEST(Comparing, MemcmpReturnsByteDifferenceAcrossWordAndTail)
{
	unsigned char a[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 200 };
	unsigned char b[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 10 };
	EXPECT_EQ(zorvo_test_memcmp(a, b, 9), 190);
	EXPECT_EQ(zorvo_test_memcmp(b, a, 9), -190);
	EXPECT_EQ(zorvo_test_memcmp(a, b, 8), 0);
	EXPECT_EQ(zorvo_test_bcmp(a, b, 9) != 0, true);

	// Differences at every offset of longer areas, against the C library's sign.
	std::mt19937 rng(7);
	for (int len = 0; len < 40; len++) {
		for (int at = 0; at < len; at++) {
			std::vector<unsigned char> x(len), y;
			for (auto &v : x)
				v = rng();
			y = x;
			y[at] = x[at] ^ (unsigned char)(1 + rng() % 255);
			EXPECT_EQ(zorvo_test_memcmp(x.data(), y.data(), len), x[at] - y[at]);
		}
	}
}

TEST(Comparing, CaseInsensitiveIncludesLatin1Letters)
{
	EXPECT_EQ(zorvo_test_strcasecmp("HeLLo", "hello"), 0);
	EXPECT_LT(zorvo_test_strcasecmp("a", "B"), 0);
	EXPECT_EQ(zorvo_test_strcasecmp("\xc9", "\xe9"), 0);
	EXPECT_NE(zorvo_test_strcasecmp("\xd7", "\xf7"), 0);
	EXPECT_EQ(zorvo_test_strncasecmp("abcX", "ABCy", 3), 0);
	EXPECT_NE(zorvo_test_strncasecmp("abcX", "ABCy", 4), 0);
	EXPECT_EQ(zorvo_test_strncasecmp("x", "y", 0), 0);
	EXPECT_GT(zorvo_test_strncasecmp("ab", "a", 5), 0);
}

TEST(Searching, CharacterSearches)
{
	const char *s = "abcabc";
	EXPECT_EQ(zorvo_test_strchr(s, 'b'), s + 1);
	EXPECT_EQ(zorvo_test_strchr(s, 'z'), nullptr);
	EXPECT_EQ(zorvo_test_strchr(s, '\0'), s + 6);
	EXPECT_EQ(zorvo_test_strrchr(s, 'b'), s + 4);
	EXPECT_EQ(zorvo_test_strrchr(s, '\0'), s + 6);
	EXPECT_EQ(zorvo_test_strrchr(s, 'z'), nullptr);
	EXPECT_EQ(zorvo_test_strchrnul(s, 'z'), s + 6);
	EXPECT_EQ(zorvo_test_strchrnul(s, 'c'), s + 2);

	EXPECT_EQ(strnchr(s, 2, 'c'), nullptr);
	EXPECT_EQ(strnchr(s, 3, 'c'), s + 2);
	const char *ab = "ab";
	EXPECT_EQ(strnchr(ab, 3, '\0'), ab + 2);
	EXPECT_EQ(strnchr(ab, 2, '\0'), nullptr);
	EXPECT_EQ(strnchr(ab, 10, 'z'), nullptr);

	EXPECT_EQ(strnchrnul(s, 2, 'c'), s + 2);
	EXPECT_EQ(strnchrnul(s, 10, 'z'), s + 6);
	EXPECT_EQ(strnchrnul(s, 10, 'b'), s + 1);
}

TEST(Searching, SpansAndBreaks)
{
	EXPECT_EQ(zorvo_test_strlen(""), 0u);
	EXPECT_EQ(zorvo_test_strlen("hello"), 5u);
	EXPECT_EQ(zorvo_test_strnlen("hello", 3), 3u);
	EXPECT_EQ(zorvo_test_strnlen("hi", 10), 2u);
	EXPECT_EQ(zorvo_test_strnlen(nullptr, 0), 0u); // count 0 reads nothing
	EXPECT_EQ(zorvo_test_strspn("", "a"), 0u);
	EXPECT_EQ(zorvo_test_strspn("aab", "a"), 2u);
	EXPECT_EQ(zorvo_test_strspn("abcabd", "abc"), 5u);
	EXPECT_EQ(zorvo_test_strcspn("hello, world", ",!"), 5u);
	EXPECT_EQ(zorvo_test_strcspn("hello", ""), 5u);
	const char *t = "key=value";
	EXPECT_EQ(zorvo_test_strpbrk(t, "=:"), t + 3);
	EXPECT_EQ(zorvo_test_strpbrk(t, "#"), nullptr);
}

TEST(Searching, SubstringSearches)
{
	const char *h = "abcdef";
	EXPECT_EQ(zorvo_test_strstr(h, "cd"), h + 2);
	EXPECT_EQ(zorvo_test_strstr(h, ""), h);
	EXPECT_EQ(zorvo_test_strstr(h, "efg"), nullptr);
	EXPECT_EQ(zorvo_test_strstr(h, "f"), h + 5);
	EXPECT_EQ(strnstr(h, "abc", 2), nullptr);
	EXPECT_EQ(strnstr(h, "abc", 3), h);
	EXPECT_EQ(strnstr(h, "", 0), h);
	EXPECT_EQ(strnstr(h, "def", 5), nullptr);
	EXPECT_EQ(strnstr(h, "def", 6), h + 3);
}

TEST(Searching, MemoryScans)
{
	unsigned char area[40];
	memset(area, 0x5a, sizeof(area));
	area[30] = 0xee;
	EXPECT_EQ(zorvo_test_memchr(area, 0xee, 40), area + 30);
	EXPECT_EQ(zorvo_test_memchr(area, 0xee, 30), nullptr);
	EXPECT_EQ(memscan(area, 0xee, 40), area + 30);
	EXPECT_EQ(memscan(area, 0x11, 40), area + 40);

	// memchr_inv: byte path (<= 16), word path, misaligned head, mismatch in the tail.
	EXPECT_EQ(memchr_inv(area, 0x5a, 0), nullptr);
	EXPECT_EQ(memchr_inv(area, 0x5a, 16), nullptr);
	EXPECT_EQ(memchr_inv(area, 0x5a, 30), nullptr);
	EXPECT_EQ(memchr_inv(area, 0x5a, 40), area + 30);
	for (int start = 0; start < 8; start++) {
		for (int bad = start; bad < 40; bad++) {
			unsigned char b[40];
			memset(b, 7, sizeof(b));
			b[bad] = 8;
			EXPECT_EQ(memchr_inv(b + start, 7, 40 - start), b + bad) << start << " " << bad;
		}
	}
	unsigned char seventeen[18];
	memset(seventeen, 'c', 17);
	seventeen[17] = 'd';
	EXPECT_EQ(memchr_inv(seventeen, 'c', 18), seventeen + 17);
}

TEST(Strsep, ConsecutiveDelimitersGiveEmptyTokens)
{
	char text[] = "a,,b";
	char *s = text;
	std::vector<std::string> tokens;
	while (char *t = zorvo_test_strsep(&s, ","))
		tokens.push_back(t);
	EXPECT_EQ(tokens, (std::vector<std::string>{ "a", "", "b" }));
	EXPECT_EQ(s, nullptr);
	EXPECT_EQ(zorvo_test_strsep(&s, ","), nullptr);
}

TEST(BlockOps, CopyMoveFillTouchExactlyTheirBytes)
{
	for (size_t n = 0; n < 40; n++) {
		for (size_t off = 0; off < 8; off++) {
			unsigned char src[64], dst[64], ref[64];
			for (int i = 0; i < 64; i++)
				src[i] = (unsigned char)(i * 7 + 1);
			memset(dst, 0xcc, sizeof(dst));
			memcpy(ref, dst, sizeof(ref));
			memcpy(ref + off, src, n);
			EXPECT_EQ(zorvo_test_memcpy(dst + off, src, n), dst + off);
			EXPECT_EQ(0, memcmp(dst, ref, sizeof(dst))) << "memcpy n=" << n << " off=" << off;

			memset(dst, 0xcc, sizeof(dst));
			memcpy(ref, dst, sizeof(ref));
			memset(ref + off, 0x3c, n);
			EXPECT_EQ(zorvo_test_memset(dst + off, 0x3c, n), dst + off);
			EXPECT_EQ(0, memcmp(dst, ref, sizeof(dst))) << "memset n=" << n << " off=" << off;
		}
	}
}

TEST(BlockOps, MemmoveOverlapsInBothDirections)
{
	for (int shift : { -9, -1, 1, 3, 8, 17 }) {
		std::vector<unsigned char> buf(1100), ref;
		for (size_t i = 0; i < buf.size(); i++)
			buf[i] = (unsigned char)(i * 31 + 5);
		ref = buf;
		size_t src = 50, dst = 50 + shift, n = 1000;
		memmove(ref.data() + dst, ref.data() + src, n);
		EXPECT_EQ(zorvo_test_memmove(buf.data() + dst, buf.data() + src, n), buf.data() + dst);
		EXPECT_EQ(buf, ref) << "shift " << shift;
	}
}

TEST(Ctype, ClassesMatchTheLatin1Table)
{
	EXPECT_TRUE(isspace(' ') && isspace('\t') && isspace('\r') && isspace(0xa0));
	EXPECT_FALSE(isspace('\0') || isspace('x') || isspace(0x85));
	EXPECT_TRUE(isupper(0xc0) && isupper(0xde) && !isupper(0xd7) && ispunct(0xd7));
	EXPECT_TRUE(islower(0xdf) && islower(0xff) && !islower(0xf7));
	EXPECT_TRUE(isprint(0xa0) && !isgraph(0xa0) && !isprint(0x80) && !isprint(0x7f));
	EXPECT_TRUE(isxdigit('F') && isxdigit('a') && !isxdigit('g'));
	EXPECT_TRUE(iscntrl(0x1f) && iscntrl(0x7f) && !iscntrl(0x80));
	EXPECT_EQ(tolower('Q'), 'q');
	EXPECT_EQ(tolower(0xc9), 0xe9);
	EXPECT_EQ(toupper(0xe9), 0xc9);
	EXPECT_EQ(toupper(0xf7), 0xf7);
	// Plain ASCII agrees with the C library's "C" locale.
	for (int c = 0; c < 128; c++) {
		EXPECT_EQ(!!isalnum(c), !!(std::isalnum)(c)) << c;
		EXPECT_EQ(!!isalpha(c), !!(std::isalpha)(c)) << c;
		EXPECT_EQ(!!isdigit(c), !!(std::isdigit)(c)) << c;
		EXPECT_EQ(!!isspace(c), !!(std::isspace)(c)) << c;
		EXPECT_EQ(!!ispunct(c), !!(std::ispunct)(c)) << c;
		EXPECT_EQ(!!isprint(c), !!(std::isprint)(c)) << c;
		EXPECT_EQ(!!iscntrl(c), !!(std::iscntrl)(c)) << c;
		EXPECT_EQ(!!isxdigit(c), !!(std::isxdigit)(c)) << c;
		EXPECT_EQ(tolower(c), (std::tolower)(c)) << c;
	}
}

} // namespace
