// Kernel and module parameters: the argument grammar of parse_args, name matching, the standard
// types with good and bad values, strings, arrays, and the built-in parameter table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#define __le64 zorvo_test_le64
#define __be64 zorvo_test_be64
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/moduleparam.h>
#include <zorvo/printk.h>
#include "../../../../kernel/printk/printk_ringbuffer.h"
#undef __le64
#undef __be64

// Host-side switches for what is not built yet.
static bool g_slab_ready;
static int g_taints;
extern "C" bool slab_is_available(void) { return g_slab_ready; }
extern "C" void add_taint(unsigned int flag, int) { g_taints += flag == 6; }

extern "C" bool printk_time;

// A parameter of built-in code, the way subsystems declare them.
static int answer = 1;
static unsigned long answers[4];
static unsigned int nanswers;
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "demo."
module_param(answer, int, 0644);
module_param_array(answers, ulong, &nanswers, 0444);
static bool verbose_core;
core_param(verbose_flag, verbose_core, bool, 0644);

namespace {

// Messages logged since a point.
std::vector<std::string> log_since(u64 from)
{
	static char buf[2048];
	std::vector<std::string> out;
	printk_info info;
	printk_record r;
	u64 seq;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	prb_for_each_record(from, prb, seq, &r)
		out.emplace_back(buf, info.text_len);
	return out;
}

struct Vars {
	int i = -1;
	unsigned int u = 7;
	unsigned char byte = 9;
	short s = 3;
	unsigned short us = 4;
	long l = 5;
	unsigned long ul = 6;
	unsigned long long ull = 8;
	unsigned int hex = 0;
	bool flag = false, inv = false, eo = false;
	int bint = 5;
	char *name = nullptr;
	char fixed[8] = "";
	int arr[3] = { 0, 0, 0 };
	unsigned int narr = 0;
	int a_b = 0, x_y = 0, danger = 0, late = 0;
};

class Params : public ::testing::Test {
protected:
	Vars v;
	kparam_string fixed_str{ 8, v.fixed };
	kparam_array arr{ 3, sizeof(int), &v.narr, &param_ops_int, v.arr };
	std::vector<kernel_param> table;
	u64 log_from = 0;

	void SetUp() override
	{
		auto p = [&](const char *name, const kernel_param_ops *ops, void *arg, s8 level = -1, u8 flags = 0) {
			kernel_param k{ name, nullptr, ops, 0644, level, flags, { arg } };
			table.push_back(k);
		};
		p("int", &param_ops_int, &v.i);
		p("uint", &param_ops_uint, &v.u);
		p("byte", &param_ops_byte, &v.byte);
		p("short", &param_ops_short, &v.s);
		p("ushort", &param_ops_ushort, &v.us);
		p("long", &param_ops_long, &v.l);
		p("ulong", &param_ops_ulong, &v.ul);
		p("ullong", &param_ops_ullong, &v.ull);
		p("hex", &param_ops_hexint, &v.hex);
		p("flag", &param_ops_bool, &v.flag);
		p("inv", &param_ops_invbool, &v.inv);
		p("eo", &param_ops_bool_enable_only, &v.eo);
		p("bint", &param_ops_bint, &v.bint);
		p("name", &param_ops_charp, &v.name);
		p("a_b", &param_ops_int, &v.a_b);
		p("x-y", &param_ops_int, &v.x_y);
		p("danger", &param_ops_int, &v.danger, -1, KERNEL_PARAM_FL_UNSAFE);
		p("late", &param_ops_int, &v.late, 3);
		kernel_param fs{ "fixed", nullptr, &param_ops_string, 0644, -1, 0, { nullptr } };
		fs.str = &fixed_str;
		table.push_back(fs);
		kernel_param ar{ "arr", nullptr, &param_array_ops, 0644, -1, 0, { nullptr } };
		ar.arr = &arr;
		table.push_back(ar);
		log_from = prb_next_seq(prb);
		g_slab_ready = false;
	}

	// parse_args on a writable copy (kept alive: charp values may point into it).
	char *parse(const std::string &args, int (*unknown)(char *, char *, const char *, void *) = nullptr,
	            void *arg = nullptr)
	{
		bufs.emplace_back(args.begin(), args.end());
		bufs.back().push_back('\0');
		return parse_args("test", bufs.back().data(), table.data(), (unsigned int)table.size(), -1, -1, arg,
		                  unknown);
	}
	std::vector<std::vector<char>> bufs;
};

TEST(ParamNames, DashAndUnderscoreAreTheSame)
{
	EXPECT_TRUE(parameq("a-b", "a_b"));
	EXPECT_TRUE(parameq("a_b", "a-b"));
	EXPECT_TRUE(parameq("x", "x"));
	EXPECT_FALSE(parameq("ab", "a_b"));
	EXPECT_FALSE(parameq("foo", "foobar"));
	EXPECT_FALSE(parameq("foobar", "foo"));
	EXPECT_TRUE(parameqn("root=/dev/sda", "root=", 5));
	EXPECT_TRUE(parameqn("init-x", "init_y", 5));
	EXPECT_FALSE(parameqn("init-x", "init_y", 6));
}

TEST_F(Params, IntegerTypesGoodAndBadValues)
{
	struct Case {
		const char *arg;
		bool ok;
		std::function<long long()> get;
		long long want; // the value afterwards (unchanged on failure)
	} cases[] = {
		{ "int=42", true, [&] { return v.i; }, 42 },
		{ "int=0x10", true, [&] { return v.i; }, 16 },
		{ "int=010", true, [&] { return v.i; }, 8 },
		{ "int=-7", true, [&] { return v.i; }, -7 },
		{ "int=abc", false, [&] { return v.i; }, -7 },
		{ "int=12abc", false, [&] { return v.i; }, -7 },
		{ "int=2147483648", false, [&] { return v.i; }, -7 },
		{ "int=", false, [&] { return v.i; }, -7 },
		{ "uint=4294967295", true, [&] { return v.u; }, 4294967295LL },
		{ "uint=-1", false, [&] { return v.u; }, 4294967295LL },
		{ "byte=255", true, [&] { return v.byte; }, 255 },
		{ "byte=256", false, [&] { return v.byte; }, 255 },
		{ "short=-32768", true, [&] { return v.s; }, -32768 },
		{ "short=32768", false, [&] { return v.s; }, -32768 },
		{ "ushort=65535", true, [&] { return v.us; }, 65535 },
		{ "long=-9223372036854775808", true, [&] { return v.l; }, INT64_MIN },
		{ "ulong=0xffffffffffffffff", true, [&] { return (long long)v.ul; }, -1 },
		{ "ullong=18446744073709551616", false, [&] { return (long long)v.ull; }, 8 },
		{ "hex=0x1f", true, [&] { return v.hex; }, 31 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.arg);
		char *res = parse(c.arg);
		if (c.ok) {
			EXPECT_EQ(res, nullptr);
		} else {
			ASSERT_TRUE(IS_ERR(res));
		}
		EXPECT_EQ(c.get(), c.want);
	}
	std::vector<std::string> log = log_since(log_from);
	EXPECT_NE(std::find(log.begin(), log.end(), "test: `abc' invalid for parameter `int'"), log.end());
	EXPECT_NE(std::find(log.begin(), log.end(), "test: `' invalid for parameter `int'"), log.end());
}

TEST_F(Params, BooleansAndMissingValues)
{
	// A bare name sets a boolean; types that need a value refuse it.
	EXPECT_EQ(parse("flag"), nullptr);
	EXPECT_TRUE(v.flag);
	EXPECT_EQ(PTR_ERR(parse("int")), -EINVAL);
	EXPECT_EQ(PTR_ERR(parse("inv")), -EINVAL);
	EXPECT_EQ(parse("bint"), nullptr);
	EXPECT_EQ(v.bint, 1);

	struct Case {
		const char *arg;
		int err;
		bool flag, inv;
		int bint;
	} cases[] = {
		{ "flag=n inv=y bint=0", 0, false, false, 0 },
		{ "flag=Y inv=0 bint=on", 0, true, true, 1 },
		{ "flag=off", 0, false, true, 1 },
		{ "flag=maybe", -EINVAL, false, true, 1 },
		{ "bint=2", -EINVAL, false, true, 1 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.arg);
		char *res = parse(c.arg);
		EXPECT_EQ(c.err ? PTR_ERR(res) : 0L, c.err);
		if (!c.err) {
			EXPECT_EQ(res, nullptr);
		}
		EXPECT_EQ(v.flag, c.flag);
		EXPECT_EQ(v.inv, c.inv);
		EXPECT_EQ(v.bint, c.bint);
	}

	// Enable-only: once on, it cannot be turned off.
	EXPECT_EQ(parse("eo=0"), nullptr);
	EXPECT_FALSE(v.eo);
	EXPECT_EQ(parse("eo"), nullptr);
	EXPECT_TRUE(v.eo);
	EXPECT_EQ(PTR_ERR(parse("eo=0")), -EROFS);
	EXPECT_TRUE(v.eo);
	EXPECT_EQ(parse("eo=1"), nullptr);
}

TEST_F(Params, GrammarQuotesDashesAndTheEndMarker)
{
	EXPECT_EQ(parse("  a-b=1 x_y=2  "), nullptr);
	EXPECT_EQ(v.a_b, 1);
	EXPECT_EQ(v.x_y, 2);

	EXPECT_EQ(parse("name=\"hello  world\" int=3"), nullptr);
	ASSERT_NE(v.name, nullptr);
	EXPECT_STREQ(v.name, "hello  world");
	EXPECT_EQ(v.i, 3);
	EXPECT_EQ(parse("\"name=all quoted\""), nullptr);
	EXPECT_STREQ(v.name, "all quoted");

	char *rest = parse("int=1 -- int=2 flag");
	ASSERT_FALSE(IS_ERR_OR_NULL(rest));
	EXPECT_STREQ(rest, "int=2 flag");
	EXPECT_EQ(v.i, 1);
	// An error before "--" wins over the rest.
	EXPECT_EQ(PTR_ERR(parse("int=x -- int=2")), -EINVAL);
	// Parsing goes on after an error, and the last error is returned.
	EXPECT_EQ(PTR_ERR(parse("int=x uint=5 fixed=123456789")), -ENOSPC);
	EXPECT_EQ(v.u, 5u);
	EXPECT_EQ(parse(""), nullptr);
	EXPECT_EQ(parse("   "), nullptr);
}

TEST_F(Params, UnknownNamesLevelsAndUnsafeParameters)
{
	EXPECT_EQ(PTR_ERR(parse("zzz=1")), -ENOENT);

	struct Seen {
		std::vector<std::string> words;
	} seen;
	auto handler = [](char *param, char *val, const char *doing, void *arg) -> int {
		static_cast<Seen *>(arg)->words.push_back(std::string(doing) + ":" + param + "=" + (val ? val : "(null)"));
		return 0;
	};
	EXPECT_EQ(parse("zzz=1 int=4 bare", handler, &seen), nullptr);
	EXPECT_EQ(seen.words, (std::vector<std::string>{ "test:zzz=1", "test:bare=(null)" }));

	// A handler that answers with a positive number has failed; the result must still be an
	// error, not something that looks like the text after "--".
	auto positive = [](char *, char *, const char *, void *) -> int { return 1; };
	char *res = parse("odd=1", positive);
	EXPECT_TRUE(IS_ERR(res));
	EXPECT_EQ(PTR_ERR(res), -EINVAL);

	// Parameters of another start-up level are left alone.
	EXPECT_EQ(parse("late=9"), nullptr);
	EXPECT_EQ(v.late, 0);
	{
		bufs.emplace_back(std::vector<char>{ 'l', 'a', 't', 'e', '=', '9', '\0' });
		EXPECT_EQ(parse_args("levels", bufs.back().data(), table.data(), (unsigned int)table.size(), 3, 3,
		                     nullptr, nullptr),
		          nullptr);
		EXPECT_EQ(v.late, 9);
	}

	int taints = g_taints;
	EXPECT_EQ(parse("danger=1"), nullptr);
	EXPECT_EQ(v.danger, 1);
	EXPECT_EQ(g_taints, taints + 1);

	std::vector<std::string> log = log_since(log_from);
	std::vector<std::string> want = {
		"test: Unknown parameter `zzz'",
		"test: `1' invalid for parameter `odd'",
		"Setting dangerous option danger - tainting kernel",
	};
	for (const std::string &w : want)
		EXPECT_NE(std::find(log.begin(), log.end(), w), log.end()) << w;
}

TEST_F(Params, Strings)
{
	EXPECT_EQ(parse("fixed=1234567"), nullptr);
	EXPECT_STREQ(v.fixed, "1234567");
	EXPECT_EQ(PTR_ERR(parse("fixed=12345678")), -ENOSPC);
	EXPECT_STREQ(v.fixed, "1234567");

	std::string max(1024, 'm');
	EXPECT_EQ(parse("name=" + max), nullptr);
	EXPECT_EQ(std::string(v.name), max);
	EXPECT_EQ(PTR_ERR(parse("name=" + max + "m")), -ENOSPC);
	EXPECT_EQ(std::string(v.name), max);

	std::vector<std::string> log = log_since(log_from);
	for (const char *w : { "fixed: string doesn't fit in 7 chars.", "name: string parameter too long",
	                       "test: `12345678' too large for parameter `fixed'" })
		EXPECT_NE(std::find(log.begin(), log.end(), w), log.end()) << w;

	// Before the allocator is up, the value is the command line's own text; afterwards it is a
	// copy, and replacing a copy frees it while a command-line pointer is never freed.
	char cmdline[] = "early";
	kernel_param kp = table[13];
	ASSERT_STREQ(kp.name, "name");
	EXPECT_EQ(param_set_charp(cmdline, &kp), 0);
	EXPECT_EQ(v.name, cmdline);
	g_slab_ready = true;
	EXPECT_EQ(param_set_charp("copied", &kp), 0); // must not free `cmdline`
	EXPECT_NE(v.name, cmdline);
	EXPECT_STREQ(v.name, "copied");
	EXPECT_EQ(param_set_charp("again", &kp), 0); // frees "copied"
	EXPECT_STREQ(v.name, "again");
	param_free_charp(&v.name);
}

TEST_F(Params, Arrays)
{
	EXPECT_EQ(parse("arr=1,2"), nullptr);
	EXPECT_EQ(v.narr, 2u);
	EXPECT_EQ(v.arr[0], 1);
	EXPECT_EQ(v.arr[1], 2);

	EXPECT_EQ(PTR_ERR(parse("arr=1,2,3,4")), -EINVAL);
	EXPECT_EQ(v.narr, 3u);
	EXPECT_EQ(v.arr[2], 3);
	std::vector<std::string> log = log_since(log_from);
	EXPECT_NE(std::find(log.begin(), log.end(), "arr: can only take 3 arguments"), log.end());

	EXPECT_EQ(PTR_ERR(parse("arr=7,x,9")), -EINVAL);
	EXPECT_EQ(v.narr, 1u);
	EXPECT_EQ(v.arr[0], 7);

	char buf[4096];
	parse("arr=-1,0x10,3");
	EXPECT_EQ(param_array_get(buf, &table.back()), 8);
	EXPECT_STREQ(buf, "-1,16,3\n");
}

TEST(ParamGet, StandardTypesPrintTheirValue)
{
	char buf[4096];
	unsigned char b = 200;
	short s = -5;
	unsigned int h = 31;
	long l = -9;
	bool t = true, f = false;
	char str[] = "text";
	char *cp = str;
	auto kp = [](const kernel_param_ops *ops, void *arg) {
		kernel_param k{ "x", nullptr, ops, 0444, -1, 0, { arg } };
		return k;
	};
	struct Case {
		kernel_param k;
		const char *want;
	} cases[] = {
		{ kp(&param_ops_byte, &b), "200\n" },
		{ kp(&param_ops_short, &s), "-5\n" },
		{ kp(&param_ops_hexint, &h), "0x00001f\n" },
		{ kp(&param_ops_long, &l), "-9\n" },
		{ kp(&param_ops_bool, &t), "Y\n" },
		{ kp(&param_ops_bool, &f), "N\n" },
		{ kp(&param_ops_invbool, &t), "N\n" },
		{ kp(&param_ops_invbool, &f), "Y\n" },
		{ kp(&param_ops_charp, &cp), "text\n" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.want);
		int n = c.k.ops->get(buf, &c.k);
		EXPECT_EQ(std::string(buf, (size_t)n), c.want);
	}

	unsigned int u = 0;
	kernel_param k = kp(&param_ops_uint, &u);
	EXPECT_EQ(param_set_uint_minmax(nullptr, &k, 1, 10), -EINVAL);
	EXPECT_EQ(param_set_uint_minmax("11", &k, 1, 10), -EINVAL);
	EXPECT_EQ(param_set_uint_minmax("0", &k, 1, 10), -EINVAL);
	EXPECT_EQ(u, 0u);
	EXPECT_EQ(param_set_uint_minmax("10", &k, 1, 10), 0);
	EXPECT_EQ(u, 10u);
}

// The element getters assume a whole page each: a long array must still stay inside its page.
TEST(ParamGet, LongArrayStaysInsideThePage)
{
	static unsigned long big[400];
	for (unsigned long &x : big)
		x = ~0UL;
	kparam_array arr{ 400, sizeof(unsigned long), nullptr, &param_ops_ulong, big };
	kernel_param k{ "big", nullptr, &param_array_ops, 0444, -1, 0, { nullptr } };
	k.arr = &arr;
	std::vector<char> page(4096);
	int n = param_array_get(page.data(), &k);
	EXPECT_EQ(n, 4095);
	EXPECT_EQ(strlen(page.data()), 4095u);
	EXPECT_EQ(std::string(page.data(), 21), "18446744073709551615,");
}

TEST(BuiltinParams, TableHoldsDeclaredParameters)
{
	std::vector<std::string> names;
	for (const kernel_param *p = __start___param; p < __stop___param; p++)
		names.push_back(p->name);
	for (const char *w : { "demo.answer", "demo.answers", "verbose_flag", "printk.time", "printk.ignore_loglevel" })
		EXPECT_NE(std::find(names.begin(), names.end(), w), names.end()) << w;

	char cmd[] = "demo.answer=42 demo.answers=1,2 verbose-flag printk.time=0 other=1";
	std::vector<std::string> unknown;
	auto handler = [](char *param, char *, const char *, void *arg) -> int {
		static_cast<std::vector<std::string> *>(arg)->push_back(param);
		return 0;
	};
	EXPECT_EQ(parse_args("Booting kernel", cmd, __start___param, (unsigned int)(__stop___param - __start___param),
	                     -1, -1, &unknown, handler),
	          nullptr);
	EXPECT_EQ(answer, 42);
	EXPECT_EQ(nanswers, 2u);
	EXPECT_EQ(answers[1], 2u);
	EXPECT_TRUE(verbose_core);
	EXPECT_FALSE(printk_time);
	EXPECT_EQ(unknown, std::vector<std::string>{ "other" });
}

} // namespace
