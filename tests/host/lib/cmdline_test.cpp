// Command-line helpers: option lists, sizes, name=value words and argument vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zorvo/cmdline.h>
#include <zorvo/gfp.h>

namespace {

TEST(GetOption, ResultCodesAndCursor)
{
	struct Case {
		const char *s;
		int ret;
		int value;
		const char *rest;
	} cases[] = {
		{ "", 0, 99, "" },
		{ "x", 0, 0, "x" },
		{ "12", 1, 12, "" },
		{ "12,34", 2, 12, "34" },
		{ "3-5", 3, 3, "-5" },
		{ "-7,", 2, -7, "" },
		{ "0x10 ", 1, 16, " " },
		{ "010", 1, 8, "" },
		{ "4294967297", 1, 1, "" }, // stored truncated to int
	};
	for (const auto &c : cases) {
		std::string buf = c.s;
		char *cur = buf.data();
		int v = 99;
		EXPECT_EQ(get_option(&cur, &v), c.ret) << c.s;
		EXPECT_EQ(v, c.value) << c.s;
		EXPECT_STREQ(cur, c.rest) << c.s;
	}
	char *none = nullptr;
	EXPECT_EQ(get_option(&none, nullptr), 0);
}

std::vector<int> options(const char *s, int nints, std::string *rest = nullptr)
{
	std::vector<int> ints(nints ? nints : 1, -1);
	char *end = get_options(s, nints, ints.data());
	if (rest)
		*rest = end;
	return std::vector<int>(ints.begin(), ints.begin() + (nints ? ints[0] + 1 : 1));
}

TEST(GetOptions, ListsAndRanges)
{
	std::string rest;
	EXPECT_EQ(options("1,3-5,8", 10, &rest), (std::vector<int>{ 5, 1, 3, 4, 5, 8 }));
	EXPECT_EQ(rest, "");
	EXPECT_EQ(options("7", 10), (std::vector<int>{ 1, 7 }));
	EXPECT_EQ(options("", 10), (std::vector<int>{ 0 }));
	EXPECT_EQ(options("2-2,9", 10), (std::vector<int>{ 2, 2, 9 }));
	EXPECT_EQ(options("1,2,x", 10, &rest), (std::vector<int>{ 2, 1, 2 }));
	EXPECT_EQ(rest, "x");
	// A reversed range ends the list.
	EXPECT_EQ(options("1,5-3,8", 10, &rest), (std::vector<int>{ 1, 1 }));
	// The array's room limits the values, and the count never claims more than it holds.
	EXPECT_EQ(options("1,2,3,4,5", 4), (std::vector<int>{ 3, 1, 2, 3 }));
	EXPECT_EQ(options("1-100", 4), (std::vector<int>{ 3, 1, 2, 3 }));
	EXPECT_EQ(options("9,1-100", 4), (std::vector<int>{ 3, 9, 1, 2 }));
	EXPECT_EQ(options("1-3", 4), (std::vector<int>{ 3, 1, 2, 3 }));
}

TEST(GetOptions, CountingModeCountsEveryValue)
{
	int count = -1;
	get_options("1,3-5,8", 0, &count);
	EXPECT_EQ(count, 5);
	get_options("0-99,200", 0, &count);
	EXPECT_EQ(count, 101);
	get_options("", 0, &count);
	EXPECT_EQ(count, 0);
}

TEST(Memparse, SuffixesAndEnd)
{
	struct Case {
		const char *s;
		unsigned long long value;
		size_t end;
	} cases[] = {
		{ "16M", 16ull << 20, 3 },  { "4x", 4, 1 },          { "1k", 1024, 2 },
		{ "2K", 2048, 2 },          { "3g", 3ull << 30, 2 }, { "1T", 1ull << 40, 2 },
		{ "1p", 1ull << 50, 2 },    { "2E", 2ull << 60, 2 }, { "0x10m", 16ull << 20, 5 },
		{ "010K", 8192, 4 },        { "12", 12, 2 },         { "MB", 0, 1 },
		{ "5KB", 5120, 2 },
	};
	for (const auto &c : cases) {
		char *end = nullptr;
		EXPECT_EQ(memparse(c.s, &end), c.value) << c.s;
		EXPECT_EQ((size_t)(end - c.s), c.end) << c.s;
	}
	EXPECT_EQ(memparse("7G", nullptr), 7ull << 30);
}

TEST(ParseOptionStr, WholeItemsOnly)
{
	EXPECT_TRUE(parse_option_str("on,off", "off"));
	EXPECT_TRUE(parse_option_str("on,off", "on"));
	EXPECT_FALSE(parse_option_str("on,off", "of"));
	EXPECT_FALSE(parse_option_str("abc", "ab"));
	EXPECT_FALSE(parse_option_str("xab,b", "ab"));
	EXPECT_TRUE(parse_option_str("a,,b", "b"));
	EXPECT_FALSE(parse_option_str("", "a"));
}

struct Arg {
	std::string param;
	bool has_val;
	std::string val;
	bool operator==(const Arg &o) const { return param == o.param && has_val == o.has_val && val == o.val; }
};

std::ostream &operator<<(std::ostream &os, const Arg &a)
{
	return os << '{' << a.param << (a.has_val ? "=" + a.val : std::string(" (no value)")) << '}';
}

std::vector<Arg> split(const char *line)
{
	std::string buf = line;
	std::vector<Arg> out;
	char *args = buf.data();
	while (*args) {
		char *param, *val;
		args = next_arg(args, &param, &val);
		out.push_back({ param, val != nullptr, val ? val : "" });
	}
	return out;
}

TEST(NextArg, WordsValuesAndQuotes)
{
	EXPECT_EQ(split("foo=\"a b\" bar"), (std::vector<Arg>{ { "foo", true, "a b" }, { "bar", false, "" } }));
	EXPECT_EQ(split("a=\"b c\""), (std::vector<Arg>{ { "a", true, "b c" } }));
	EXPECT_EQ(split("root=/dev/sda1  ro   -- init=x"),
	          (std::vector<Arg>{ { "root", true, "/dev/sda1" }, { "ro", false, "" }, { "--", false, "" },
	                             { "init", true, "x" } }));
	EXPECT_EQ(split("\"quoted word\" x"), (std::vector<Arg>{ { "quoted word", false, "" }, { "x", false, "" } }));
	EXPECT_EQ(split("\"k=v w\""), (std::vector<Arg>{ { "k", true, "v w" } }));
	EXPECT_EQ(split("a=b=c"), (std::vector<Arg>{ { "a", true, "b=c" } }));
	EXPECT_EQ(split("=x"), (std::vector<Arg>{ { "=x", false, "" } }));
	EXPECT_EQ(split("e="), (std::vector<Arg>{ { "e", true, "" } }));
	EXPECT_EQ(split("tab\tsep\nnl"), (std::vector<Arg>{ { "tab", false, "" }, { "sep", false, "" }, { "nl", false, "" } }));
}

// A quote that is not closed where the token ends: the quoted state runs on to the end of the line
// (spaces included), and only a quote that really ends the token is removed.
TEST(NextArg, QuoteNotClosedAtTheTokensEnd)
{
	const struct {
		const char *line;
		std::vector<Arg> want;
	} cases[] = {
		{ "foo=\"a b", { { "foo", true, "a b" } } },
		{ "foo=\"a b bar=c", { { "foo", true, "a b bar=c" } } },
		{ "foo=\"ab", { { "foo", true, "ab" } } },
		{ "foo=\" bar", { { "foo", true, " bar" } } },
		{ "foo=\"", { { "foo", true, "" } } },
		{ "foo=\"a\"b next", { { "foo", true, "a\"b" }, { "next", false, "" } } },
		{ "foo=a\"b c\" d", { { "foo", true, "a\"b c\"" }, { "d", false, "" } } },
		{ "\"word rest", { { "word rest", false, "" } } },
		{ "\"k=v w", { { "k", true, "v w" } } },
		{ "x \"k=v\"w y", { { "x", false, "" }, { "k", true, "v\"w" }, { "y", false, "" } } },
	};
	for (const auto &c : cases)
		EXPECT_EQ(split(c.line), c.want) << c.line;
}

TEST(ArgvSplit, WordsSeparatedByAnyRunOfSpaces)
{
	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, "  a  b ", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 2);
	EXPECT_STREQ(argv[0], "a");
	EXPECT_STREQ(argv[1], "b");
	EXPECT_EQ(argv[2], nullptr);
	argv_free(argv);

	argv = argv_split(GFP_KERNEL, "", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 0);
	EXPECT_EQ(argv[0], nullptr);
	argv_free(argv);

	argv = argv_split(GFP_KERNEL, "/sbin/modprobe\t-q  --  net-pf-10", nullptr);
	ASSERT_NE(argv, nullptr);
	std::vector<std::string> words;
	for (char **p = argv; *p; p++)
		words.push_back(*p);
	EXPECT_EQ(words, (std::vector<std::string>{ "/sbin/modprobe", "-q", "--", "net-pf-10" }));
	argv_free(argv);
	argv_free(nullptr);
}

} // namespace
