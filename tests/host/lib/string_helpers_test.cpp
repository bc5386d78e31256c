// String helpers: sizes, escaping, trimming and matching, hex conversion and dumps, base64.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <zorvo/errno.h>
#include <zorvo/gfp.h>
#include <zorvo/hex.h>
#include <zorvo/slab.h>
#include <zorvo/string_helpers.h>

namespace {

std::string size_text(u64 size, u64 blk, unsigned int units)
{
	char buf[32];
	int n = string_get_size(size, blk, (enum string_size_units)units, buf, sizeof(buf));
	EXPECT_EQ(n, (int)strlen(buf));
	return buf;
}

TEST(StringGetSize, ThreeSignificantDigits)
{
	EXPECT_EQ(size_text(8192, 512, STRING_UNITS_2), "4.00 MiB");
	EXPECT_EQ(size_text(1, 1, STRING_UNITS_10), "1.00 B");
	EXPECT_EQ(size_text(9999, 1, STRING_UNITS_10), "10.00 kB");
	EXPECT_EQ(size_text(0, 512, STRING_UNITS_10), "0 B");
	EXPECT_EQ(size_text(100, 0, STRING_UNITS_10), "0 B");
	EXPECT_EQ(size_text(8192, 512, STRING_UNITS_2 | STRING_UNITS_NO_SPACE | STRING_UNITS_NO_BYTES), "4.00Mi");
	EXPECT_EQ(size_text(1500, 1, STRING_UNITS_10), "1.50 kB");
	EXPECT_EQ(size_text(123456789, 1, STRING_UNITS_10), "123 MB");
	EXPECT_EQ(size_text(1536, 1, STRING_UNITS_2), "1.50 KiB");
	EXPECT_EQ(size_text(999, 1, STRING_UNITS_10), "999 B");
	EXPECT_EQ(size_text(~0ull, ~0ull, STRING_UNITS_10), "340 UNKB");
	// Both factors above 32 bits.
	EXPECT_EQ(size_text(1ull << 40, 1ull << 40, STRING_UNITS_2), "1.00 YiB");
}

std::string unescape(const char *in, unsigned int flags, size_t size = 0)
{
	std::string buf = in;
	buf.push_back('\0');
	std::vector<char> out(buf.size() + 1, 'Z');
	int n = string_unescape(buf.data(), out.data(), size, flags);
	EXPECT_EQ(out[n], '\0');
	return std::string(out.data(), n);
}

TEST(StringUnescape, ClassesAndUnmatchedEscapes)
{
	EXPECT_EQ(unescape("\\101", UNESCAPE_OCTAL | UNESCAPE_HEX), "A");
	EXPECT_EQ(unescape("\\x4", UNESCAPE_OCTAL | UNESCAPE_HEX), "\x04");
	EXPECT_EQ(unescape("\\x41z", UNESCAPE_HEX), "Az");
	EXPECT_EQ(unescape("\\xg", UNESCAPE_HEX), "\\xg");
	EXPECT_EQ(unescape("\\q", UNESCAPE_ANY), "\\q");
	EXPECT_EQ(unescape("a\\tb\\n", UNESCAPE_SPACE), "a\tb\n");
	EXPECT_EQ(unescape("a\\tb", UNESCAPE_OCTAL), "a\\tb");
	EXPECT_EQ(unescape("\\\"\\\\\\a\\e", UNESCAPE_SPECIAL), "\"\\\a\x1b");
	// Octal stops at three digits, or early once the value reaches 32.
	EXPECT_EQ(unescape("\\1234", UNESCAPE_OCTAL), "S4");
	EXPECT_EQ(unescape("\\41x", UNESCAPE_OCTAL), "!x");
	EXPECT_EQ(unescape("\\7", UNESCAPE_OCTAL), "\x07");
	EXPECT_EQ(unescape("trailing\\", UNESCAPE_ANY), "trailing\\");
	// A size limits the output, terminator included.
	EXPECT_EQ(unescape("abcdef", 0, 4), "abc");

	char inplace[] = "x\\x41\\101y";
	EXPECT_EQ(string_unescape_any_inplace(inplace), 4);
	EXPECT_STREQ(inplace, "xAAy");
}

std::string escape(const std::string &in, unsigned int flags, const char *only, size_t osz = 64, int *need = nullptr)
{
	std::vector<char> out(osz + 8, 'Z');
	int n = string_escape_mem(in.data(), in.size(), out.data(), osz, flags, only);
	if (need)
		*need = n;
	EXPECT_EQ(out[std::min((size_t)n, osz)], 'Z') << "no terminator, nothing past osz";
	return std::string(out.data(), std::min((size_t)n, osz));
}

TEST(StringEscapeMem, ClassesOrderAndOnlySets)
{
	using std::string;
	EXPECT_EQ(escape("a\tb\n", ESCAPE_SPACE, nullptr), "a\\tb\\n");
	EXPECT_EQ(escape("\"\\\a\x1b", ESCAPE_SPECIAL, nullptr), "\\\"\\\\\\a\\e");
	EXPECT_EQ(escape(string("a\0b", 3), ESCAPE_NULL, nullptr), "a\\0b");
	EXPECT_EQ(escape(string("\x01\xff", 2), ESCAPE_OCTAL, nullptr), "\\001\\377");
	EXPECT_EQ(escape(string("\x01\xff", 2), ESCAPE_HEX, nullptr), "\\x01\\xff");
	// Space and special come before octal.
	EXPECT_EQ(escape("\t\"x", ESCAPE_ANY, nullptr), "\\t\\\"\\170");
	// Non-printable only: printable characters (Latin-1 included) pass.
	EXPECT_EQ(escape("a\x01\xe9", ESCAPE_ANY_NP, nullptr), "a\\001\xe9");
	// NAP keeps printable ASCII only; NA keeps all ASCII.
	EXPECT_EQ(escape("a\x01\xe9", ESCAPE_HEX | ESCAPE_NAP, nullptr), "a\\x01\\xe9");
	EXPECT_EQ(escape("a\x01\xe9", ESCAPE_HEX | ESCAPE_NA, nullptr), "a\x01\\xe9");
	// An only set restricts; with APPEND it adds to what is escaped.
	EXPECT_EQ(escape("banana", ESCAPE_HEX, "a"), "b\\x61n\\x61n\\x61");
	EXPECT_EQ(escape("ab\x01", ESCAPE_HEX | ESCAPE_NP | ESCAPE_APPEND, "a"), "\\x61b\\x01");
	EXPECT_EQ(escape("ab\x01", ESCAPE_HEX | ESCAPE_NP, "a"), "ab\x01");
	// A NUL byte is not a member of an only set.
	EXPECT_EQ(escape(string("a\0", 2), ESCAPE_HEX, "a"), string("\\x61\0", 5));

	int need = -1;
	EXPECT_EQ(escape("banana", ESCAPE_HEX, "a", 0, &need), "");
	EXPECT_EQ(need, 15);
	EXPECT_EQ(escape("banana", ESCAPE_HEX, "a", 6, &need), "b\\x61n");
	EXPECT_EQ(need, 15);
}

TEST(KstrdupQuotable, EscapesControlQuotesAndBackslash)
{
	char *q = kstrdup_quotable("a\"b\\c\nd\x1b", GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	EXPECT_STREQ(q, "a\\x22b\\x5cc\\x0ad\\x1b");
	kfree(q);
	EXPECT_EQ(kstrdup_quotable(nullptr, GFP_KERNEL), nullptr);

	char *r = kstrdup_and_replace("a/b/c", '/', '!', GFP_KERNEL);
	ASSERT_NE(r, nullptr);
	EXPECT_STREQ(r, "a!b!c");

	// The array and its strings are released (the sanitizer reports any leak).
	char **array = (char **)kcalloc(3, sizeof(char *), GFP_KERNEL);
	ASSERT_NE(array, nullptr);
	array[0] = r;
	array[1] = kstrdup_quotable("x", GFP_KERNEL);
	kfree_strarray(array, 2);
	kfree_strarray(nullptr, 5);
}

TEST(Trim, SkipSpacesAndStrim)
{
	EXPECT_STREQ(skip_spaces(" \t\n x "), "x ");
	EXPECT_STREQ(skip_spaces("\xa0y"), "y");
	char a[] = "  hello world \n\t";
	EXPECT_STREQ(strim(a), "hello world");
	char b[] = "   ";
	EXPECT_STREQ(strim(b), "");
	char c[] = "";
	EXPECT_EQ(strim(c), c);
	char d[] = "x";
	EXPECT_STREQ(strim(d), "x");
}

TEST(Matching, SysfsStreqAndMatchString)
{
	EXPECT_TRUE(sysfs_streq("on\n", "on"));
	EXPECT_TRUE(sysfs_streq("on", "on\n"));
	EXPECT_TRUE(sysfs_streq("on", "on"));
	EXPECT_FALSE(sysfs_streq("on\n\n", "on"));
	EXPECT_FALSE(sysfs_streq("on", "off"));
	EXPECT_FALSE(sysfs_streq("o", "on\n"));

	const char *const list[] = { "none", "low", nullptr, "high" };
	EXPECT_EQ(match_string(list, 4, "low"), 1);
	EXPECT_EQ(match_string(list, 4, "high"), -EINVAL);
	EXPECT_EQ(match_string(list, 1, "low"), -EINVAL);
	EXPECT_EQ(__sysfs_match_string(list, 4, "low\n"), 1);
	EXPECT_EQ(__sysfs_match_string(list, 4, "lo"), -EINVAL);

	char s[] = "a.b.c";
	EXPECT_STREQ(strreplace(s, '.', '-'), "a-b-c");

	char dst[8];
	memcpy_and_pad(dst, sizeof(dst), "abc", 3, 'x');
	EXPECT_EQ(0, memcmp(dst, "abcxxxxx", 8));
	memcpy_and_pad(dst, 2, "pqr", 3, 'x');
	EXPECT_EQ(0, memcmp(dst, "pqcxxxxx", 8));
}

TEST(Hex, ConversionsAgainstAReference)
{
	for (int c = 0; c < 256; c++) {
		int want = -1;
		if (c >= '0' && c <= '9')
			want = c - '0';
		else if (c >= 'a' && c <= 'f')
			want = c - 'a' + 10;
		else if (c >= 'A' && c <= 'F')
			want = c - 'A' + 10;
		EXPECT_EQ(hex_to_bin((unsigned char)c), want) << c;
	}

	u8 bytes[4] = { 0, 0, 0, 0 };
	EXPECT_EQ(hex2bin(bytes, "DEadBE", 3), 0);
	EXPECT_EQ(bytes[0], 0xde);
	EXPECT_EQ(bytes[1], 0xad);
	EXPECT_EQ(bytes[2], 0xbe);
	u8 partial[2] = { 0, 0 };
	EXPECT_EQ(hex2bin(partial, "12x4", 2), -EINVAL);
	EXPECT_EQ(partial[0], 0x12);

	char text[9] = {};
	const u8 in[] = { 0x01, 0xab, 0xff, 0x70 };
	EXPECT_EQ(bin2hex(text, in, 4), text + 8);
	EXPECT_STREQ(text, "01abff70");
}

std::string dump(const std::vector<u8> &data, int rowsize, int groupsize, bool ascii, size_t linelen = 200,
                 int *ret = nullptr)
{
	std::vector<char> line(linelen + 1, 'Z');
	int n = hex_dump_to_buffer(data.data(), data.size(), rowsize, groupsize, line.data(), linelen, ascii);
	if (ret)
		*ret = n;
	return linelen ? std::string(line.data()) : std::string();
}

TEST(HexDump, GroupsAsciiColumnAndFallbacks)
{
	std::vector<u8> d = { 0x41, 0x42, 0x00, 0x7f, 0x31, 0xff, 0x20, 0x7e };
	EXPECT_EQ(dump(d, 16, 1, false), "41 42 00 7f 31 ff 20 7e");
	EXPECT_EQ(dump(d, 16, 2, false), "4241 7f00 ff31 7e20");
	EXPECT_EQ(dump(d, 16, 4, false), "7f004241 7e20ff31");
	EXPECT_EQ(dump(d, 16, 8, false), "7e20ff317f004241");
	// The ASCII column starts at rowsize*2 + rowsize/groupsize + 1.
	EXPECT_EQ(dump(d, 16, 1, true), "41 42 00 7f 31 ff 20 7e" + std::string(49 - 23, ' ') + "AB..1. ~");
	EXPECT_EQ(dump(d, 16, 4, true), "7f004241 7e20ff31" + std::string(37 - 17, ' ') + "AB..1. ~");
	// 6 bytes do not divide into groups of 4; odd group sizes fall back to single bytes.
	std::vector<u8> six = { 1, 2, 3, 4, 5, 6 };
	EXPECT_EQ(dump(six, 16, 4, false), "01 02 03 04 05 06");
	EXPECT_EQ(dump(six, 16, 3, false), "01 02 03 04 05 06");
	EXPECT_EQ(dump(six, 16, 16, false), "01 02 03 04 05 06");
	// Rows are capped at rowsize; a rowsize other than 16 or 32 means 16.
	std::vector<u8> forty(40, 0xaa);
	EXPECT_EQ(dump(forty, 7, 8, false).size(), (size_t)(2 * 16 + 1));
	EXPECT_EQ(dump(forty, 32, 8, false).size(), (size_t)(4 * (16 + 1) - 1));
	EXPECT_EQ(dump({}, 16, 1, true), "");
}

TEST(HexDump, SmallLineBufferReportsTheNeededLength)
{
	std::vector<u8> d = { 1, 2, 3, 4, 5, 6, 7, 8 };
	int ret = 0;
	std::string s = dump(d, 16, 1, false, 10, &ret);
	EXPECT_EQ(ret, 3 * 8 - 1);
	EXPECT_LT(s.size(), 10u);
	dump(d, 16, 1, true, 10, &ret);
	EXPECT_EQ(ret, 49 + 8);
	dump(d, 16, 4, false, 5, &ret);
	EXPECT_EQ(ret, 9 * 2 - 1);
	dump(d, 16, 1, false, 0, &ret);
	EXPECT_EQ(ret, 3 * 8 - 1);
	// Exactly enough room.
	EXPECT_EQ(dump(d, 16, 1, false, 24, &ret), "01 02 03 04 05 06 07 08");
	EXPECT_EQ(ret, 23);
}

std::string b64(const std::string &in)
{
	std::vector<char> out(BASE64_CHARS(in.size()) + 1, 'Z');
	int n = base64_encode((const u8 *)in.data(), (int)in.size(), out.data());
	EXPECT_EQ(n, (int)BASE64_CHARS(in.size()));
	return std::string(out.data(), n);
}

TEST(Base64, KnownVectorsAndRoundTrips)
{
	// RFC 4648, section 10.
	const char *const vectors[][2] = { { "", "" },         { "f", "Zg==" },         { "fo", "Zm8=" },
		                           { "foo", "Zm9v" },  { "foob", "Zm9vYg==" }, { "fooba", "Zm9vYmE=" },
		                           { "foobar", "Zm9vYmFy" } };
	for (const auto &v : vectors) {
		EXPECT_EQ(b64(v[0]), v[1]);
		u8 out[16];
		int n = base64_decode(v[1], (int)strlen(v[1]), out);
		ASSERT_EQ(n, (int)strlen(v[0])) << v[1];
		EXPECT_EQ(std::string((char *)out, n), v[0]);
	}
	std::mt19937 rng(5);
	for (int len = 0; len < 100; len++) {
		std::string in(len, '\0');
		for (auto &c : in)
			c = (char)rng();
		std::string enc = b64(in);
		std::vector<u8> out(len + 3);
		ASSERT_EQ(base64_decode(enc.data(), (int)enc.size(), out.data()), len);
		EXPECT_EQ(0, memcmp(out.data(), in.data(), len));
	}
}

TEST(Base64, DecodeRejectsBadInput)
{
	u8 out[8];
	EXPECT_EQ(base64_decode("QQ", 2, out), 1);
	EXPECT_EQ(out[0], 0x41);
	EXPECT_EQ(base64_decode("QR", 2, out), -1);
	EXPECT_EQ(base64_decode("Zm9*", 4, out), -1);
	EXPECT_EQ(base64_decode("Zm\0v", 4, out), -1);
	EXPECT_EQ(base64_decode("Zm9v-", 5, out), -1);
	// Padding is accepted anywhere: it adds six zero bits and drops a completed byte.
	EXPECT_EQ(base64_decode("Zg==Zg==", 8, out), 2);
	EXPECT_EQ(out[0], 'f');
	EXPECT_EQ(out[1], 'f');
}

} // namespace
