// The %p object formatters. Symbols come from a fake symbol table built by the build tool's code;
// IPv6 compression and error names are checked against the C library where it has the same rule.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstdarg>
#include <cstdint>
#include <random>
#include <string>

#include "../kernel/kallsyms/fake_ksyms.h"
#include "libc_renamed.h"
#include <zorvo/bug.h>
#include <zorvo/err.h>
#include <zorvo/errname.h>
#include <zorvo/errno.h>
#include <zorvo/ioport.h>
#include <zorvo/sprintf.h>

namespace {

#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

std::string fmt(const char *f, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, f);
	int n = zorvo_test_vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	EXPECT_EQ((size_t)n, strlen(buf)) << f;
	return buf;
}

using fake_ksyms::at;

TEST(PointerFormats, Symbols)
{
	fake_ksyms::install({ { "_stext", 'T', 0 }, { "func_a", 't', 0x100 }, { "func_b", 'T', 0x180 },
	                      { "last", 'T', 0x400 }, { "_etext", 'T', 0x5000 } });
	void *a10 = (void *)at(0x110), *b0 = (void *)at(0x180);
	struct Case {
		const char *f;
		void *p;
		const char *want;
	} cases[] = {
		{ "%pS", a10, "func_a+0x10/0x80" },
		{ "%pSR", a10, "func_a+0x10/0x80" },
		{ "%pSb", a10, "func_a+0x10/0x80" },
		{ "%pSRb", a10, "func_a+0x10/0x80" },
		{ "%ps", a10, "func_a" },
		{ "%pB", b0, "func_a+0x80/0x80" }, // a return address: the call before it
		{ "%pBb", b0, "func_a+0x80/0x80" },
		{ "%pS", b0, "func_b+0x0/0x280" },
		{ "[%-10ps]", a10, "[func_a    ]" },
		{ "[%10ps]", a10, "[    func_a]" },
		{ "[%.4ps]", a10, "[func]" },
		{ "%pSxyz!", a10, "func_a+0x10/0x80!" },
	};
	for (const Case &c : cases)
		EXPECT_EQ(fmt(c.f, c.p), c.want) << c.f;
	// No symbol: the address itself.
	char want[32];
	snprintf(want, sizeof(want), "0x%lx", at(0x6000));
	EXPECT_EQ(fmt("%pS", (void *)at(0x6000)), want);
	EXPECT_EQ(fmt("%pS", nullptr), "0x0");
}

TEST(PointerFormats, PhysicalAndBusAddresses)
{
	phys_addr_t pa = 0x12345678;
	u64 dma = 0xfedcba9876543210ull;
	EXPECT_EQ(fmt("%pa", &pa), "0x0000000012345678");
	EXPECT_EQ(fmt("%pap", &pa), "0x0000000012345678");
	EXPECT_EQ(fmt("%pad", &dma), "0xfedcba9876543210");
}

TEST(PointerFormats, Resources)
{
	struct Case {
		const char *f;
		resource_size_t start, end;
		unsigned long flags;
		const char *want;
	} cases[] = {
		{ "%pR", 0x3f8, 0x3ff, IORESOURCE_IO, "[io  0x03f8-0x03ff]" },
		{ "%pR", 0xfed00000, 0xfed003ff, IORESOURCE_MEM | IORESOURCE_WINDOW,
		  "[mem 0xfed00000-0xfed003ff window]" },
		{ "%pR", 0, 0xfff, IORESOURCE_MEM | IORESOURCE_UNSET, "[mem size 0x00001000]" },
		{ "%pr", 0x3f8, 0x3ff, IORESOURCE_IO, "[io  0x03f8-0x03ff flags 0x100]" },
		{ "%pR", 0x60, 0x60, IORESOURCE_IO, "[io  0x0060]" },
		{ "%pR", 0x100000000ull, 0x1ffffffffull,
		  IORESOURCE_MEM | IORESOURCE_MEM_64 | IORESOURCE_PREFETCH | IORESOURCE_DISABLED,
		  "[mem 0x100000000-0x1ffffffff 64bit pref disabled]" },
		{ "%pR", 9, 9, IORESOURCE_IRQ, "[irq 9]" },
		{ "%pR", 2, 3, IORESOURCE_DMA, "[dma 2-3]" },
		{ "%pR", 0, 0xff, IORESOURCE_BUS, "[bus 00-ff]" },
		// An unknown kind is always shown raw.
		{ "%pR", 1, 2, 0x4000, "[??? 0x00000001-0x00000002 flags 0x4000]" },
		{ "[%-22pR]", 0x3f8, 0x3ff, IORESOURCE_IO, "[[io  0x03f8-0x03ff]   ]" },
		{ "[%.8pR]", 0x3f8, 0x3ff, IORESOURCE_IO, "[[io  0x0]" },
	};
	for (const Case &c : cases) {
		resource r = {};
		r.start = c.start;
		r.end = c.end;
		r.flags = c.flags;
		EXPECT_EQ(fmt(c.f, &r), c.want) << c.want;
	}
}

TEST(PointerFormats, HexBuffers)
{
	const u8 b[100] = { 1, 2, 3, 0xab, 0xff };
	EXPECT_EQ(fmt("%*ph", 3, b), "01 02 03");
	EXPECT_EQ(fmt("%*phC", 3, b), "01:02:03");
	EXPECT_EQ(fmt("%*phD", 5, b), "01-02-03-ab-ff");
	EXPECT_EQ(fmt("%*phN", 3, b), "010203");
	EXPECT_EQ(fmt("%ph", b), "01");
	EXPECT_EQ(fmt("[%*ph]", 0, b), "[]");
	EXPECT_EQ(fmt("%*phN", 100, b).size(), 128u); // at most 64 bytes
}

TEST(PointerFormats, Bitmaps)
{
	unsigned long bits[2] = { 0xful | (1ul << 35), 0 };
	EXPECT_EQ(fmt("%*pb", 40, bits), "08,0000000f");
	EXPECT_EQ(fmt("%*pbl", 40, bits), "0-3,35");
	EXPECT_EQ(fmt("%*pb", 32, bits), "0000000f");
	EXPECT_EQ(fmt("%*pb", 8, bits), "0f");
	EXPECT_EQ(fmt("%*pb", 3, bits), "7");
	EXPECT_EQ(fmt("%*pbl", 3, bits), "0-2");
	EXPECT_EQ(fmt("%*pb", 64, bits), "00000008,0000000f");
	EXPECT_EQ(fmt("[%*pb]", 0, bits), "[]");
	unsigned long sparse[2] = { 0x8000000000000001ul, 0x3 };
	EXPECT_EQ(fmt("%*pbl", 128, sparse), "0,63-65");
	EXPECT_EQ(fmt("%*pb", 66, sparse), "3,80000000,00000001");
	unsigned long none[1] = { 0 };
	EXPECT_EQ(fmt("[%*pbl]", 64, none), "[]");
}

TEST(PointerFormats, MacAddresses)
{
	const u8 mac[6] = { 0x00, 0x01, 0x02, 0x0a, 0xbc, 0xff };
	EXPECT_EQ(fmt("%pM", mac), "00:01:02:0a:bc:ff");
	EXPECT_EQ(fmt("%pMR", mac), "ff:bc:0a:02:01:00");
	EXPECT_EQ(fmt("%pMF", mac), "00-01-02-0a-bc-ff");
	EXPECT_EQ(fmt("%pm", mac), "0001020abcff");
	EXPECT_EQ(fmt("%pmR", mac), "ffbc0a020100");
}

TEST(PointerFormats, Ipv4)
{
	const u8 a[4] = { 192, 168, 0, 1 };
	EXPECT_EQ(fmt("%pI4", a), "192.168.0.1");
	EXPECT_EQ(fmt("%pi4", a), "192.168.000.001");
	EXPECT_EQ(fmt("%pI4h", a), "1.0.168.192");
	EXPECT_EQ(fmt("%pI4l", a), "1.0.168.192");
	EXPECT_EQ(fmt("%pI4n", a), "192.168.0.1");
	EXPECT_EQ(fmt("%pI4b", a), "192.168.0.1");
	EXPECT_EQ(fmt("%pI4abc|", a), "192.168.0.1|"); // letters after the extension are swallowed
	EXPECT_EQ(fmt("[%16pI4]", a), "[     192.168.0.1]");
}

std::array<u8, 16> v6(std::initializer_list<unsigned> groups)
{
	std::array<u8, 16> b{};
	int i = 0;
	for (unsigned g : groups) {
		b[i++] = (u8)(g >> 8);
		b[i++] = (u8)g;
	}
	return b;
}

TEST(PointerFormats, Ipv6)
{
	auto a = v6({ 0x2001, 0xdb8, 0, 0, 1, 0, 0, 1 });
	EXPECT_EQ(fmt("%pI6", a.data()), "2001:0db8:0000:0000:0001:0000:0000:0001");
	EXPECT_EQ(fmt("%pi6", a.data()), "20010db8000000000001000000000001");
	struct Case {
		std::array<u8, 16> addr;
		const char *want;
	} cases[] = {
		{ v6({ 0, 0, 0, 0, 0, 0, 0, 1 }), "::1" },
		{ v6({ 0, 0, 0, 0, 0, 0, 0, 0 }), "::" },
		{ a, "2001:db8::1:0:0:1" }, // two equal runs: the first wins
		{ v6({ 1, 0, 0, 0, 0, 0, 0, 0 }), "1::" },
		{ v6({ 1, 0, 2, 3, 4, 5, 6, 7 }), "1:0:2:3:4:5:6:7" }, // a single zero group stays
		{ v6({ 0xfe80, 1, 2, 3, 4, 5, 6, 0xabcd }), "fe80:1:2:3:4:5:6:abcd" },
		{ v6({ 0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304 }), "::ffff:1.2.3.4" },
		{ v6({ 0xfe80, 0, 0, 0, 0x0200, 0x5efe, 0xc000, 0x0201 }), "fe80::200:5efe:192.0.2.1" },
		{ v6({ 0xfe80, 0, 0, 0, 0, 0x5efe, 0x0a00, 0x0001 }), "fe80::5efe:10.0.0.1" },
	};
	for (const Case &c : cases)
		EXPECT_EQ(fmt("%pI6c", c.addr.data()), c.want) << c.want;
}

// The C library's inet_ntop compresses the same way for addresses without an embedded IPv4 part.
TEST(PointerFormats, Ipv6CompressionMatchesTheCLibrary)
{
	std::mt19937 rng(3);
	for (int n = 0; n < 5000; n++) {
		std::array<u8, 16> b{};
		for (int g = 0; g < 8; g++) {
			unsigned v = rng() % 3 ? 0 : (rng() % 4 ? rng() % 0x10000 : rng() % 16);
			b[2 * g] = (u8)(v >> 8);
			b[2 * g + 1] = (u8)v;
		}
		bool first96_zero = std::all_of(b.begin(), b.begin() + 10, [](u8 x) { return !x; });
		if (first96_zero || ((b[8] | 2) == 2 && !b[9] && b[10] == 0x5e && b[11] == 0xfe))
			continue; // mixed forms differ on purpose
		char want[INET6_ADDRSTRLEN];
		ASSERT_NE(inet_ntop(AF_INET6, b.data(), want, sizeof(want)), nullptr);
		ASSERT_EQ(fmt("%pI6c", b.data()), want);
	}
}

TEST(PointerFormats, SocketAddresses)
{
	sockaddr_in in4{};
	in4.sin_family = AF_INET;
	in4.sin_port = htons(443);
	in4.sin_addr.s_addr = htonl(0x01020304);
	EXPECT_EQ(fmt("%pIS", &in4), "1.2.3.4");
	EXPECT_EQ(fmt("%pISp", &in4), "1.2.3.4:443");
	EXPECT_EQ(fmt("%piSp", &in4), "001.002.003.004:443");
	EXPECT_EQ(fmt("%pISph", &in4), "4.3.2.1:443");

	sockaddr_in6 in6{};
	in6.sin6_family = AF_INET6;
	in6.sin6_port = htons(443);
	in6.sin6_flowinfo = htonl(0xf0012345); // the top four bits are not the label
	in6.sin6_scope_id = 7;
	auto a = v6({ 0x2001, 0xdb8, 0, 0, 0, 0, 0, 1 });
	memcpy(&in6.sin6_addr, a.data(), 16);
	EXPECT_EQ(fmt("%pISc", &in6), "2001:db8::1");
	EXPECT_EQ(fmt("%pISpc", &in6), "[2001:db8::1]:443");
	EXPECT_EQ(fmt("%pISpfsc", &in6), "[2001:db8::1]:443/74565%7");
	EXPECT_EQ(fmt("%pIS", &in6), "2001:0db8:0000:0000:0000:0000:0000:0001");
	EXPECT_EQ(fmt("%piSp", &in6), "[20010db8000000000000000000000001]:443");
	// The numbers take the conversion's width, and stay within the local text.
	EXPECT_EQ(fmt("%6pISpc", &in6), "[2001:db8::1]:   443");
	EXPECT_EQ(fmt("%300pISpfsc", &in6).size(), 300u);

	sockaddr_in other{};
	other.sin_family = AF_UNIX;
	EXPECT_EQ(fmt("%pISp", &other), "(einval)");
	const u8 x[4] = {};
	EXPECT_EQ(fmt("%pI5", x), "(%pI?)");
	EXPECT_EQ(fmt("%pi", x), "(%pi?)");
}

TEST(PointerFormats, EscapedBuffers)
{
	const char s[] = "a\nb\001 \\";
	// By default only non-printable bytes are escaped.
	EXPECT_EQ(fmt("%*pE", 6, s), "a\\nb\\001 \\");
	EXPECT_EQ(fmt("%*pEhp", 6, s), "a\\x0ab\\x01 \\");
	EXPECT_EQ(fmt("%pE", s), "a");
	EXPECT_EQ(fmt("[%*pE]", 0, s), "[]");
	// Output cut short still reports the full length.
	char small[4];
	EXPECT_EQ(zorvo_test_snprintf(small, sizeof(small), "%*pE", 6, s), 10);
	EXPECT_STREQ(small, "a\\n");
}

TEST(PointerFormats, Uuids)
{
	u8 b[16];
	for (int i = 0; i < 16; i++)
		b[i] = (u8)i;
	EXPECT_EQ(fmt("%pUb", b), "00010203-0405-0607-0809-0a0b0c0d0e0f");
	EXPECT_EQ(fmt("%pU", b), "00010203-0405-0607-0809-0a0b0c0d0e0f");
	EXPECT_EQ(fmt("%pUB", b), "00010203-0405-0607-0809-0A0B0C0D0E0F");
	EXPECT_EQ(fmt("%pUl", b), "03020100-0504-0706-0809-0a0b0c0d0e0f");
	EXPECT_EQ(fmt("%pUL", b), "03020100-0504-0706-0809-0A0B0C0D0E0F");
}

std::string nested(const char *outer, const char *inner, ...)
{
	va_list ap;
	va_start(ap, inner);
	va_format vaf = { inner, &ap };
	std::string s = fmt(outer, &vaf);
	va_end(ap);
	return s;
}

TEST(PointerFormats, NestedFormats)
{
	EXPECT_EQ(nested("<%pV>", "%s-%d", "x", 5), "<x-5>");
	EXPECT_EQ(nested("<%20pV>", "%d", 7), "<7>"); // width does not apply
	const u8 ip[4] = { 10, 0, 0, 1 };
	EXPECT_EQ(nested("[%pV]", "ip %pI4", ip), "[ip 10.0.0.1]");

	// Truncated: the nested text counts in the would-be length.
	char small[6];
	va_format vaf;
	auto run = [&](const char *inner, ...) {
		va_list ap;
		va_start(ap, inner);
		vaf = { inner, &ap };
		int n = zorvo_test_snprintf(small, sizeof(small), "ab%pV-cd", &vaf);
		va_end(ap);
		return n;
	};
	EXPECT_EQ(run("%s", "0123456789"), 15);
	EXPECT_STREQ(small, "ab012");
}

TEST(PointerFormats, FeatureWordsAndFourCharacterCodes)
{
	u64 feat = 0x1234;
	EXPECT_EQ(fmt("%pNF", &feat), "0x0000000000001234");
	EXPECT_EQ(fmt("%pNx", &feat), "(%pN?)");

	u32 cc = 0x34325241;
	EXPECT_EQ(fmt("%p4cc", &cc), "AR24 little-endian (0x34325241)");
	cc |= 1u << 31;
	EXPECT_EQ(fmt("%p4cc", &cc), "AR24 big-endian (0xb4325241)");
	cc = 0x00097f41;
	EXPECT_EQ(fmt("%p4cc", &cc), "A... little-endian (0x00097f41)");
	EXPECT_EQ(fmt("%p4c", &cc), "(%p4?)");
	EXPECT_EQ(fmt("%p4xx", &cc), "(%p4?)");
}

TEST(PointerFormats, FlagNames)
{
	unsigned int gfp;
	struct {
		unsigned int v;
		const char *want;
	} gfps[] = { { 0xcc0, "GFP_KERNEL" },     { 0xcc1, "GFP_KERNEL|GFP_DMA" },
		     { 0, "" },                   { 0x1000000, "0x1000000" },
		     { 0x1000820, "GFP_ATOMIC|0x1000000" }, { 0x1c24ca, "GFP_TRANSHUGE" } };
	for (auto &c : gfps) {
		gfp = c.v;
		EXPECT_EQ(fmt("%pGg", &gfp), c.want) << c.want;
	}
	unsigned long vm = 0x3;
	EXPECT_EQ(fmt("%pGv", &vm), "read|write");
	vm = 0x10000000000ul | 0x80000000ul | 0x100;
	EXPECT_EQ(fmt("%pGv", &vm), "growsdown|droppable|mergeable");
	unsigned long pf = (5ul << 45) | (2ul << 43) | 0x21;
	EXPECT_EQ(fmt("%pGp", &pf), "0xb00000000021(locked|lru|section=5|zone=2)");
	pf = 0;
	EXPECT_EQ(fmt("%pGp", &pf), "0x0(section=0|zone=0)");
	EXPECT_EQ(fmt("%pGx", &pf), "(%pG?)");
}

TEST(PointerFormats, ErrorNames)
{
	EXPECT_EQ(fmt("%pe", ERR_PTR(-22)), "-EINVAL");
	EXPECT_EQ(fmt("%pe", ERR_PTR(-EPROBE_DEFER)), "-EPROBE_DEFER");
	EXPECT_EQ(fmt("%pe", ERR_PTR(-1234)), "-1234");
	EXPECT_EQ(fmt("%pe", ERR_PTR(-41)), "-41");
	EXPECT_EQ(fmt("[%.4pe]", ERR_PTR(-22)), "[-EIN]");
	EXPECT_EQ(fmt("[%9pe]", ERR_PTR(-22)), "[  -EINVAL]");

	EXPECT_STREQ(errname(2), "ENOENT");
	EXPECT_STREQ(errname(-133), "-EHWPOISON");
	EXPECT_STREQ(errname(-512), "-ERESTARTSYS");
	EXPECT_STREQ(errname(530), "ERECALLCONFLICT");
	for (int n : { 0, 41, 58, 134, 511, 520, 531, -100000 })
		EXPECT_EQ(errname(n), nullptr) << n;
	// The system-call error list: the same names as the C library's.
	for (int n = 1; n <= 133; n++) {
		const char *libc = strerrorname_np(n);
		if (!libc)
			continue;
		ASSERT_NE(errname(-n), nullptr) << n;
		EXPECT_EQ(std::string(errname(-n)), std::string("-") + libc) << n;
	}
}

TEST(PointerFormats, Strings)
{
	EXPECT_EQ(fmt("%pks", "hello"), "hello");
	EXPECT_EQ(fmt("%pus", "hello"), "hello");
	EXPECT_EQ(fmt("%pkx", "hello"), "(einval)");
	EXPECT_EQ(fmt("%pks", nullptr), "(null)");
}

TEST(PointerFormats, UnsupportedLettersAndMissingObjects)
{
	int x = 0;
	EXPECT_EQ(fmt("%pO", &x), "(%pO?)");
	EXPECT_EQ(fmt("%pOF", &x), "(%pOF?)");
	EXPECT_EQ(fmt("%ptx", &x), "(%pt?)");
	EXPECT_EQ(fmt("%ptR", nullptr), "(null)");
	EXPECT_EQ(fmt("%pfx", &x), "(%pf?)");
	unsigned before = zorvo_host_warn_count;
	EXPECT_EQ(fmt("%pA", &x), "(%pA?)");
	EXPECT_EQ(fmt("%pA", &x), "(%pA?)");
	EXPECT_EQ(zorvo_host_warn_count, before + 1);
}

// Conversions that read through their pointer refuse NULL, the first page and error values.
TEST(PointerFormats, GuardedConversionsNeverDereferenceBadPointers)
{
	const char *guarded[] = { "%pR", "%pr", "%ph", "%pb", "%pbl", "%pM", "%pm", "%pI4", "%pI6c",
		                  "%pIS", "%pE", "%pU", "%pV", "%pNF", "%p4cc", "%pa", "%pad", "%pGg",
		                  "%pGp", "%ptR" };
	for (const char *g : guarded) {
		EXPECT_EQ(fmt(g, nullptr), "(null)") << g;
		EXPECT_EQ(fmt(g, (void *)16), "(efault)") << g;
		EXPECT_EQ(fmt(g, ERR_PTR(-5)), "(efault)") << g;
		std::string wide = std::string("[%10") + (g + 1) + "]";
		EXPECT_EQ(fmt(wide.c_str(), nullptr), "[    (null)]") << g;
	}
}

// Before the key exists plain pointers print a placeholder; afterwards a stable identifier.
TEST(PointerFormats, PlainAndRestrictedPointers)
{
	int a, b;
	EXPECT_EQ(fmt("%p", &a), "(____ptrval____)");
	EXPECT_EQ(fmt("%pK", &a), "(____ptrval____)");
	unsigned long h;
	EXPECT_EQ(ptr_to_hashval(&a, &h), -EBUSY);

	ASSERT_EQ(fill_ptr_key(nullptr, 0, nullptr), 0);
	ASSERT_EQ(ptr_to_hashval(&a, &h), 0);
	char want[32];
	snprintf(want, sizeof(want), "%016lx", h);
	EXPECT_EQ(fmt("%p", &a), want);
	EXPECT_EQ(std::string(want).substr(0, 8), "00000000");
	EXPECT_EQ(fmt("%p", &a), fmt("%p", &a));
	EXPECT_NE(fmt("%p", &a), fmt("%p", &b));
	EXPECT_EQ(fmt("%pK", &a), want);
	EXPECT_EQ(fmt("%pe", &a), want); // not an error value: an ordinary pointer
	EXPECT_EQ(fmt("%p", nullptr), "0000000000000000");
	EXPECT_EQ(fmt("%p", ERR_PTR(-22)), "ffffffffffffffea");

	// %pK: level 1 shows the value only to the system-log capability, level 2 to nobody.
	kptr_restrict = 1;
	EXPECT_EQ(fmt("%pK", &a), "0000000000000000");
	kptr_restrict = 2;
	EXPECT_EQ(fmt("%pK", &a), "0000000000000000");
	EXPECT_EQ(fmt("[%8pK]", &a), "[       0]");
	kptr_restrict = 0;

	no_hash_pointers = true;
	snprintf(want, sizeof(want), "%016lx", (unsigned long)&a);
	EXPECT_EQ(fmt("%p", &a), want);
	no_hash_pointers = false;
}

} // namespace
