// BCD conversions, the seedable Tausworthe generator against a model written from its recurrence,
// allocated formatting, and UUID/GUID text parsing.
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/bcd.h>
#include <zorvo/cpumask.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/prandom.h>
#include <zorvo/slab.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <zorvo/uuid.h>

// The image's read-only data, for kstrdup_const: a range holding one known string.
asm(".section .rodata\n"
    ".globl __start_rodata\n__start_rodata:\n"
    ".globl rodata_hello\nrodata_hello: .asciz \"hello\"\n"
    ".globl __end_rodata\n__end_rodata:\n"
    ".previous\n");
extern "C" const char rodata_hello[];

// The random pool: a script of values, then a counter.
static std::vector<u64> random_script;
static u64 random_counter;
extern "C" u64 get_random_u64(void)
{
	if (!random_script.empty()) {
		u64 v = random_script.front();
		random_script.erase(random_script.begin());
		return v;
	}
	return ++random_counter;
}

TEST(Bcd, RoundTripsEveryTwoDigitValue)
{
	for (unsigned int v = 0; v < 100; v++) {
		const unsigned int packed = ((v / 10) << 4) | (v % 10);
		volatile unsigned int vv = v; // keep the out-of-line forms in play
		EXPECT_EQ(_bin2bcd(vv), packed) << v;
		EXPECT_EQ(_bcd2bin((unsigned char)packed), v) << v;
		EXPECT_EQ(bin2bcd(vv), packed);
	}
	EXPECT_EQ(bcd2bin(0x59), 59u);
	EXPECT_EQ(_bin2bcd(0), 0u);
}

// The recurrence as stated: s = ((s & c) << d) ^ (((s << a) ^ s) >> b), per component.
static u32 model_next(u32 s[4])
{
	static const struct { unsigned a, b; u32 c; unsigned d; } p[4] = {
		{ 6, 13, 0xfffffffeU, 18 }, { 2, 27, 0xfffffff8U, 2 },
		{ 13, 21, 0xfffffff0U, 7 }, { 3, 12, 0xffffff80U, 13 } };
	u32 out = 0;
	for (int i = 0; i < 4; i++) {
		const uint64_t sl = ((uint64_t)s[i] << p[i].a) & 0xffffffffULL;
		s[i] = (u32)((((uint64_t)(s[i] & p[i].c) << p[i].d) & 0xffffffffULL) ^ ((sl ^ s[i]) >> p[i].b));
		out ^= s[i];
	}
	return out;
}

TEST(Prandom, MatchesTheRecurrenceAndIsReproducible)
{
	for (u32 seed : { 0x12345678u, 0xffffffffu, 1000u }) {
		struct rnd_state st = { seed | 2, seed | 8, seed | 16, seed | 128 };
		u32 m[4] = { st.s1, st.s2, st.s3, st.s4 };
		struct rnd_state again = st;
		for (int i = 0; i < 1000; i++) {
			const u32 got = prandom_u32_state(&st);
			ASSERT_EQ(got, model_next(m)) << "seed " << seed << " step " << i;
			ASSERT_EQ(got, prandom_u32_state(&again));
		}
	}
}

TEST(Prandom, BytesTakeWholeOutputsLittleEndian)
{
	struct rnd_state a = { 2, 8, 16, 128 }, b = a;
	u8 buf[7 + 1];
	memset(buf, 0xee, sizeof(buf));
	prandom_bytes_state(&a, buf + 1, 6); // odd address: unaligned stores
	const u32 o1 = prandom_u32_state(&b), o2 = prandom_u32_state(&b);
	const u8 want[6] = { (u8)o1, (u8)(o1 >> 8), (u8)(o1 >> 16), (u8)(o1 >> 24), (u8)o2, (u8)(o2 >> 8) };
	EXPECT_EQ(0, memcmp(buf + 1, want, 6));
	EXPECT_EQ(buf[0], 0xee);
	EXPECT_EQ(buf[7], 0xee);
	// Six bytes used exactly two outputs.
	EXPECT_EQ(prandom_u32_state(&a), prandom_u32_state(&b));
}

TEST(Prandom, FullSeedLiftsSmallComponentsAndWarmsUp)
{
	struct rnd_state states[2] = {};
	__cpu_possible_mask.bits[0] = 3;
	nr_cpu_ids = 2;
	__per_cpu_offset[1] = sizeof(struct rnd_state);
	// CPU 0 gets all-zero seeds; CPU 1 gets components already above their minimums.
	random_script = { 0, 0, 0x0000020000000100ULL, 0x0000040000000300ULL };
	prandom_seed_full_state(states);
	__cpu_possible_mask.bits[0] = 1;
	nr_cpu_ids = 1;
	__per_cpu_offset[1] = 0;

	u32 m0[4] = { 2, 8, 16, 128 }, m1[4] = { 0x100, 0x200, 0x300, 0x400 };
	for (int i = 0; i < 10; i++) {
		model_next(m0);
		model_next(m1);
	}
	EXPECT_EQ(states[0].s1, m0[0]);
	EXPECT_EQ(states[0].s4, m0[3]);
	EXPECT_EQ(states[1].s1, m1[0]);
	EXPECT_EQ(states[1].s2, m1[1]);
	EXPECT_EQ(states[1].s3, m1[2]);
	EXPECT_EQ(states[1].s4, m1[3]);
}

static char *call_kvasprintf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *p = kvasprintf(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return p;
}
static const char *call_kvasprintf_const(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const char *p = kvasprintf_const(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return p;
}

TEST(Kasprintf, AllocatesExactlyTheFormattedLength)
{
	const std::string big(5000, 'x');
	char *p = kasprintf(GFP_KERNEL, "%s-%d-%05x", "cpu", -42, 0xbeef);
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p, "cpu--42-0beef");
	kfree(p);
	p = call_kvasprintf("%s|%c", big.c_str(), 'z'); // larger than any fixed buffer would be
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(std::string(p), big + "|z");
	kfree(p);
	p = kasprintf(GFP_KERNEL, "%s", "");
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p, "");
	kfree(p);
}

TEST(Kasprintf, ConstFormsShareReadOnlyStringsAndCopyOthers)
{
	// No conversion in a read-only format: the constant itself.
	EXPECT_EQ(call_kvasprintf_const(rodata_hello), rodata_hello);
	// "%s" of a read-only string: that string itself.
	EXPECT_EQ(call_kvasprintf_const("%s", rodata_hello), rodata_hello);
	kfree_const(rodata_hello); // must not free it

	char writable[] = "plain";
	const char *c = call_kvasprintf_const(writable);
	ASSERT_NE(c, nullptr);
	EXPECT_NE(c, writable);
	EXPECT_STREQ(c, "plain");
	kfree_const(c);
	c = call_kvasprintf_const("%s", writable);
	EXPECT_NE(c, writable);
	EXPECT_STREQ(c, "plain");
	kfree_const(c);
	c = call_kvasprintf_const("%s%s", rodata_hello, "!");
	EXPECT_STREQ(c, "hello!");
	kfree_const(c);
}

static const char kText[] = "00112233-4455-6677-8899-aabbccddeeff";

TEST(Uuid, ValidityOfTheTextForm)
{
	struct { std::string s; bool valid; } cases[] = {
		{ kText, true },
		{ "00112233-4455-6677-8899-AABBCCDDEEFF", true },
		{ std::string(kText) + "trailing", true }, // nothing after 36 characters is examined
		{ "0011223-34455-6677-8899-aabbccddeeff", false }, // hyphen at 7
		{ "00112233-4455-6677-8899-aabbccddeef", false },  // one short: the terminator
		{ "00112233-4455-6677-8899-aabbccddeefg", false },
		{ "00112233-4455-6677-8899_aabbccddeeff", false },
		{ "00112233x4455-6677-8899-aabbccddeeff", false },
		{ "", false },
	};
	for (auto &c : cases)
		EXPECT_EQ(uuid_is_valid(c.s.c_str()), c.valid) << c.s;
}

TEST(Uuid, ParseOrdersBytesByKind)
{
	uuid_t u;
	guid_t g;
	ASSERT_EQ(uuid_parse(kText, &u), 0);
	ASSERT_EQ(guid_parse(kText, &g), 0);
	const u8 wu[16] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
		            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
	const u8 wg[16] = { 0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
		            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
	EXPECT_EQ(0, memcmp(u.b, wu, 16));
	EXPECT_EQ(0, memcmp(g.b, wg, 16));
	guid_t gi = GUID_INIT(0x00112233, 0x4455, 0x6677, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff);
	EXPECT_TRUE(guid_equal(&g, &gi));

	// An invalid string leaves the result untouched.
	uuid_t keep = u;
	EXPECT_EQ(uuid_parse("00112233-4455-6677-8899-aabbccddeefz", &u), -EINVAL);
	EXPECT_EQ(guid_parse("00112233+4455-6677-8899-aabbccddeeff", &g), -EINVAL);
	EXPECT_TRUE(uuid_equal(&u, &keep));
}

TEST(Uuid, FormatThenParseRoundTrips)
{
	for (int i = 0; i < 20; i++) {
		uuid_t u;
		guid_t g;
		char text[UUID_STRING_LEN + 1];
		uuid_gen(&u);
		guid_gen(&g);
		snprintf(text, sizeof(text),
		         "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.b[0], u.b[1],
		         u.b[2], u.b[3], u.b[4], u.b[5], u.b[6], u.b[7], u.b[8], u.b[9], u.b[10], u.b[11],
		         u.b[12], u.b[13], u.b[14], u.b[15]);
		uuid_t back;
		ASSERT_EQ(uuid_parse(text, &back), 0);
		EXPECT_TRUE(uuid_equal(&u, &back)) << text;
		// A GUID's text reads its first three fields most significant byte first.
		snprintf(text, sizeof(text),
		         "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.b[3], g.b[2],
		         g.b[1], g.b[0], g.b[5], g.b[4], g.b[7], g.b[6], g.b[8], g.b[9], g.b[10], g.b[11],
		         g.b[12], g.b[13], g.b[14], g.b[15]);
		guid_t gback;
		ASSERT_EQ(guid_parse(text, &gback), 0);
		EXPECT_TRUE(guid_equal(&g, &gback)) << text;
	}
}

TEST(Uuid, RandomIdentifiersCarryVersionAndVariant)
{
	for (u64 fill : { 0ULL, ~0ULL }) {
		random_script = { fill, fill, fill, fill };
		unsigned char u[16], g[16];
		generate_random_uuid(u);
		generate_random_guid(g);
		EXPECT_EQ(u[6], (u8)((fill & 0x0f) | 0x40));
		EXPECT_EQ(u[8], (u8)((fill & 0x3f) | 0x80));
		EXPECT_EQ(u[7], (u8)fill); // only bytes 6 and 8 are touched
		EXPECT_EQ(g[7], (u8)((fill & 0x0f) | 0x40));
		EXPECT_EQ(g[8], (u8)((fill & 0x3f) | 0x80));
		EXPECT_EQ(g[6], (u8)fill);
	}
}
