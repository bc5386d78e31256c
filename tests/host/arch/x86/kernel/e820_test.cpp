// The firmware memory map: normalisation, range edits, "mem=" and "memmap=", RAM limits, queries,
// set-up from the boot data, the hand-over to the boot allocator and the PCI gap.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <zorvo/errno.h>
#include <zorvo/memblock.h>
#include <asm/e820/api.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/x86_init.h>

/* The platform's memory hook as a PC has it: the firmware's own map. */
struct x86_init_ops x86_init = [] {
	struct x86_init_ops ops{};
	ops.resources.memory_setup = e820__memory_setup_default;
	return ops;
}();

extern "C" {
struct boot_params boot_params;
struct cpuinfo_x86 boot_cpu_data;
unsigned long max_pfn, possible_pfn_limit, low_pfn_limit;

void early_printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
}

/* Physical addresses are host addresses here; one address can be made unmappable. */
u64 unmappable_phys = ~0ULL;
void *early_memremap(resource_size_t phys_addr, unsigned long)
{
	return phys_addr == unmappable_phys ? nullptr : __va(phys_addr);
}
void early_memunmap(void *, unsigned long) {}
}

namespace {

using E = std::tuple<u64, u64, u32>; // addr, size, type
constexpr u64 K = 1024, M = K * K, G = K * M;
constexpr u32 RAM = E820_TYPE_RAM, RES = E820_TYPE_RESERVED, ACPI = E820_TYPE_ACPI,
              NVS = E820_TYPE_NVS, UNUSABLE = E820_TYPE_UNUSABLE, PMEM = E820_TYPE_PMEM,
              PRAM = E820_TYPE_PRAM, SOFT = E820_TYPE_SOFT_RESERVED, KERN = E820_TYPE_RESERVED_KERN;

const struct memblock pristine_memblock = memblock;

void load(struct e820_table *t, const std::vector<E> &v)
{
	t->nr_entries = 0;
	for (auto &[a, s, ty] : v)
		t->entries[t->nr_entries++] = { a, s, (enum e820_type)ty };
}

std::vector<E> entries(const struct e820_table *t)
{
	std::vector<E> v;
	for (u32 i = 0; i < t->nr_entries; i++)
		v.emplace_back(t->entries[i].addr, t->entries[i].size, (u32)t->entries[i].type);
	return v;
}

/* The current map, normalised (without printing). */
std::vector<E> normalised()
{
	e820__update_table(e820_table);
	return entries(e820_table);
}

/* Standard error since capture began, without the log-level markers ("\001" and a character). */
std::string captured_log()
{
	std::string raw = testing::internal::GetCapturedStderr(), out;
	for (size_t i = 0; i < raw.size(); i++) {
		if (raw[i] == '\001' && i + 1 < raw.size()) {
			i++;
			continue;
		}
		out += raw[i];
	}
	return out;
}

int memopt(const char *s)
{
	std::string copy(s);
	return parse_memopt(copy.data());
}
int memmap(const char *s)
{
	std::string copy(s);
	return parse_memmap_opt(copy.data());
}

class E820 : public ::testing::Test {
protected:
	void SetUp() override
	{
		e820_table->nr_entries = 0;
		e820_table_kexec->nr_entries = 0;
		e820_table_firmware->nr_entries = 0;
		memset(&boot_params, 0, sizeof(boot_params));
		unmappable_phys = ~0ULL;
		memblock = pristine_memblock;
		memset(pristine_memblock.memory.regions, 0, pristine_memblock.memory.max * sizeof(memblock_region));
		memset(pristine_memblock.reserved.regions, 0,
		       pristine_memblock.reserved.max * sizeof(memblock_region));
	}
};

/* A small PC: base memory, the legacy hole, RAM to 2 GiB, devices below 4 GiB, RAM above. */
const std::vector<E> pc_map = {
	{ 0, 0x9fc00, RAM },          { 0x9fc00, 0x400, RES },       { 0xf0000, 0x10000, RES },
	{ M, 2 * G - M, RAM },        { 2 * G, 0x20000, ACPI },      { 0xfec00000, 0x1000, RES },
	{ 0xfee00000, 0x1000, RES },  { 4 * G, 2 * G, RAM },
};

/* ---- Normalisation ----------------------------------------------------------------------------- */

TEST_F(E820, NormalisationSortsSplitsAndMerges)
{
	struct Case {
		const char *what;
		std::vector<E> in, out;
	} cases[] = {
		{ "reserved overrides the end of RAM",
		  { { 0, 640 * K, RAM }, { 636 * K, 388 * K, RES } },
		  { { 0, 636 * K, RAM }, { 636 * K, 388 * K, RES } } },
		{ "adjacent RAM merges", { { 0, M, RAM }, { M, M, RAM } }, { { 0, 2 * M, RAM } } },
		{ "identical duplicates collapse", { { M, M, RAM }, { M, M, RAM } }, { { M, M, RAM } } },
		{ "out of order and zero length",
		  { { 4 * M, M, RAM }, { 9 * M, 0, RES }, { 0, M, RAM }, { 2 * M, M, ACPI } },
		  { { 0, M, RAM }, { 2 * M, M, ACPI }, { 4 * M, M, RAM } } },
		{ "nested: the highest type wins",
		  { { 0, 100, RAM }, { 10, 80, RES }, { 20, 10, ACPI }, { 25, 2, NVS } },
		  { { 0, 10, RAM }, { 10, 10, RES }, { 20, 5, ACPI }, { 25, 2, NVS }, { 27, 3, ACPI },
		    { 30, 60, RES }, { 90, 10, RAM } } },
		{ "kernel-reserved RAM and unknown types override RAM",
		  { { 0, 100, RAM }, { 10, 10, KERN }, { 50, 10, 20 }, { 55, 10, UNUSABLE } },
		  { { 0, 10, RAM }, { 10, 10, KERN }, { 20, 30, RAM }, { 50, 10, 20 }, { 60, 5, UNUSABLE },
		    { 65, 35, RAM } } },
		{ "adjacent persistent memory (type 12) stays separate",
		  { { 0, M, PRAM }, { M, M, PRAM } },
		  { { 0, M, PRAM }, { M, M, PRAM } } },
		{ "adjacent soft-reserved stays separate",
		  { { 0, M, SOFT }, { M, M, SOFT }, { 2 * M, M, RAM } },
		  { { 0, M, SOFT }, { M, M, SOFT }, { 2 * M, M, RAM } } },
		{ "adjacent type 7 merges", { { 0, M, PMEM }, { M, M, PMEM } }, { { 0, 2 * M, PMEM } } },
		{ "soft-reserved wins over everything",
		  { { 0, 3 * M, 20 }, { M, M, SOFT } },
		  { { 0, M, 20 }, { M, M, SOFT }, { 2 * M, M, 20 } } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		load(e820_table, c.in);
		ASSERT_EQ(e820__update_table(e820_table), 0);
		EXPECT_EQ(entries(e820_table), c.out);
	}
}

TEST_F(E820, NormalisationRefusesDegenerateTables)
{
	struct Case {
		const char *what;
		std::vector<E> in;
	} cases[] = {
		{ "empty", {} },
		{ "one entry", { { 0, M, RAM } } },
		{ "an end past 2^64", { { 0, M, RAM }, { ~0ULL - 10, 100, RES } } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		load(e820_table, c.in);
		EXPECT_EQ(e820__update_table(e820_table), -1);
		EXPECT_EQ(entries(e820_table), c.in);
	}
}

TEST_F(E820, NormalisationKeepsAFullTable)
{
	std::vector<E> in, out;
	for (u64 i = 0; i < E820_MAX_ENTRIES; i++) {
		in.emplace_back((E820_MAX_ENTRIES - 1 - i) * 0x1000, 0x1000, i % 2 ? RES : RAM);
	}
	load(e820_table, in);
	ASSERT_EQ(e820__update_table(e820_table), 0);
	ASSERT_EQ(e820_table->nr_entries, (u32)E820_MAX_ENTRIES);
	for (u32 i = 0; i < E820_MAX_ENTRIES; i++)
		EXPECT_EQ(e820_table->entries[i].addr, i * 0x1000u);
}

/* Per-unit reference: the highest type covering each unit, runs of one type merged. */
TEST_F(E820, RandomTablesMatchTheReferenceModel)
{
	const u32 types[] = { RAM, RES, ACPI, NVS, UNUSABLE, PMEM, KERN, 20 };
	std::mt19937 rng(820);
	for (int round = 0; round < 300; round++) {
		std::vector<E> in;
		u32 n = 2 + rng() % 40;
		std::vector<u32> unit(256, 0);
		for (u32 i = 0; i < n; i++) {
			u64 a = rng() % 256, s = rng() % 24;
			s = std::min<u64>(s, 256 - a);
			u32 ty = types[rng() % 8];
			in.emplace_back(a * 0x1000, s * 0x1000, ty);
			for (u64 u = a; u < a + s; u++)
				unit[u] = std::max(unit[u], ty);
		}
		std::vector<E> want;
		for (u64 u = 0; u < 256; u++) {
			if (!unit[u])
				continue;
			if (!want.empty() && std::get<0>(want.back()) + std::get<1>(want.back()) == u * 0x1000 &&
			    std::get<2>(want.back()) == unit[u])
				std::get<1>(want.back()) += 0x1000;
			else
				want.emplace_back(u * 0x1000, 0x1000, unit[u]);
		}
		load(e820_table, in);
		ASSERT_EQ(e820__update_table(e820_table), 0);
		ASSERT_EQ(entries(e820_table), want) << "round " << round;
	}
}

/* ---- Adding, updating, removing ---------------------------------------------------------------- */

TEST_F(E820, AddingToAFullTableIsRefusedWithAMessage)
{
	for (u32 i = 0; i < E820_MAX_ENTRIES; i++)
		e820__range_add(i * 0x2000, 0x1000, E820_TYPE_RAM);
	testing::internal::CaptureStderr();
	e820__range_add(0x10000000, 0x1000, E820_TYPE_RAM);
	std::string err = captured_log();
	EXPECT_EQ(e820_table->nr_entries, (u32)E820_MAX_ENTRIES);
	EXPECT_NE(err.find("too many entries; ignoring [mem 0x10000000-0x10000fff]"), std::string::npos) << err;
}

TEST_F(E820, UpdateChangesOnlyTheOldTypeAndSplits)
{
	struct Case {
		const char *what;
		std::vector<E> in;
		u64 start, size;
		u32 from, to;
		u64 changed;
		std::vector<E> out;
	} cases[] = {
		{ "entry inside the range", { { M, M, RAM }, { 4 * M, M, RES } }, 0, 3 * M, RAM, RES, M,
		  { { M, M, RES }, { 4 * M, M, RES } } },
		{ "range inside the entry: three pieces", { { 0, 8 * M, RAM }, { 9 * M, M, RES } }, 2 * M, M, RAM,
		  PRAM, M, { { 0, 2 * M, RAM }, { 2 * M, M, PRAM }, { 3 * M, 5 * M, RAM }, { 9 * M, M, RES } } },
		{ "head of the entry", { { M, 4 * M, RAM }, { 8 * M, M, RES } }, 0, 2 * M, RAM, RES, M,
		  { { M, M, RES }, { 2 * M, 3 * M, RAM }, { 8 * M, M, RES } } },
		{ "tail of the entry", { { M, 4 * M, RAM }, { 8 * M, M, RES } }, 4 * M, 2 * M, RAM, ACPI, M,
		  { { M, 3 * M, RAM }, { 4 * M, M, ACPI }, { 8 * M, M, RES } } },
		{ "other types untouched", { { 0, M, RES }, { M, M, RAM } }, 0, 2 * M, ACPI, RAM, 0,
		  { { 0, M, RES }, { M, M, RAM } } },
		{ "size capped at the top", { { 0, M, RAM }, { ~0ULL - 2 * M + 1, M, RAM } }, ~0ULL - 2 * M + 1,
		  ~0ULL, RAM, RES, M, { { 0, M, RAM }, { ~0ULL - 2 * M + 1, M, RES } } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		load(e820_table, c.in);
		EXPECT_EQ(e820__range_update(c.start, c.size, (enum e820_type)c.from, (enum e820_type)c.to),
		          c.changed);
		EXPECT_EQ(normalised(), c.out);
	}
}

TEST_F(E820, UpdateOnAFullTableLosesNothing)
{
	std::vector<E> in;
	for (u32 i = 0; i < E820_MAX_ENTRIES; i++)
		in.emplace_back(i * 0x10000, 0x8000, RAM);
	load(e820_table, in);
	/* Splitting the first entry in three needs two more slots: refused, entry left whole. */
	EXPECT_EQ(e820__range_update(0x2000, 0x1000, E820_TYPE_RAM, E820_TYPE_RESERVED), 0u);
	/* A partial change needs one more slot: refused likewise. */
	EXPECT_EQ(e820__range_update(0x10000, 0x1000, E820_TYPE_RAM, E820_TYPE_RESERVED), 0u);
	EXPECT_EQ(entries(e820_table), in);
	/* A whole entry changes in place. */
	EXPECT_EQ(e820__range_update(0x20000, 0x8000, E820_TYPE_RAM, E820_TYPE_RESERVED), 0x8000u);
}

TEST_F(E820, UpdateTableWorksOnAnyTable)
{
	load(e820_table_kexec, { { 0, 8 * M, RAM }, { 8 * M, M, RES } });
	load(e820_table, { { 0, 8 * M, RAM }, { 8 * M, M, RES } });
	EXPECT_EQ(e820__range_update_table(e820_table_kexec, M, M, E820_TYPE_RAM, E820_TYPE_RESERVED), M);
	e820__update_table(e820_table_kexec);
	EXPECT_EQ(entries(e820_table_kexec), (std::vector<E>{ { 0, M, RAM }, { M, M, RES }, { 2 * M, 6 * M, RAM }, { 8 * M, M, RES } }));
	EXPECT_EQ(entries(e820_table), (std::vector<E>{ { 0, 8 * M, RAM }, { 8 * M, M, RES } }));
}

TEST_F(E820, RemoveCutsRangesOut)
{
	struct Case {
		const char *what;
		std::vector<E> in;
		u64 start, size;
		u32 type;
		bool check;
		u64 removed;
		std::vector<E> out;
	} cases[] = {
		{ "hole in the middle", { { 0, 8 * M, RAM }, { 9 * M, M, RES } }, 2 * M, M, RAM, true, M,
		  { { 0, 2 * M, RAM }, { 3 * M, 5 * M, RAM }, { 9 * M, M, RES } } },
		{ "checked type only", { { 0, 4 * M, RAM }, { 4 * M, 4 * M, RES } }, 2 * M, 4 * M, RAM, true, 2 * M,
		  { { 0, 2 * M, RAM }, { 4 * M, 4 * M, RES } } },
		{ "any type", { { 0, 4 * M, RAM }, { 4 * M, 4 * M, RES } }, 2 * M, 4 * M, RAM, false, 4 * M,
		  { { 0, 2 * M, RAM }, { 6 * M, 2 * M, RES } } },
		{ "whole entries vanish", { { 0, M, RAM }, { M, M, ACPI }, { 4 * M, M, RAM } }, M, 8 * M, 0, false,
		  2 * M, { { 0, M, RAM } } },
		{ "head cut", { { M, 4 * M, RAM }, { 8 * M, M, RES } }, 0, 2 * M, RAM, true, M,
		  { { 2 * M, 3 * M, RAM }, { 8 * M, M, RES } } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		load(e820_table, c.in);
		EXPECT_EQ(e820__range_remove(c.start, c.size, (enum e820_type)c.type, c.check), c.removed);
		EXPECT_EQ(normalised(), c.out);
	}
}

/* ---- Command line ------------------------------------------------------------------------------ */

TEST_F(E820, MemLimitsRamOnly)
{
	load(e820_table, pc_map);
	EXPECT_EQ(memopt("512M"), 0);
	EXPECT_EQ(normalised(), (std::vector<E>{ { 0, 0x9fc00, RAM }, { 0x9fc00, 0x400, RES },
	                                         { 0xf0000, 0x10000, RES }, { M, 511 * M, RAM },
	                                         { 2 * G, 0x20000, ACPI }, { 0xfec00000, 0x1000, RES },
	                                         { 0xfee00000, 0x1000, RES } }));
	/* A limit inside the first entry. */
	load(e820_table, pc_map);
	EXPECT_EQ(memopt("0x10000"), 0);
	EXPECT_EQ(entries(e820_table)[0], E(0, 0x10000, RAM));
}

TEST_F(E820, InvalidMemValuesChangeNothing)
{
	const char *bad[] = { "0", "foo", "", "nopentium", "0G" };
	for (const char *b : bad) {
		load(e820_table, pc_map);
		EXPECT_EQ(memopt(b), -EINVAL) << b;
		EXPECT_EQ(entries(e820_table), pc_map) << b;
	}
	EXPECT_EQ(parse_memopt(nullptr), -EINVAL);
	/* Nor does it count as a user-defined map: checked in a fresh process. */
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			load(e820_table, pc_map);
			memopt("foo");
			testing::internal::CaptureStderr();
			e820__finish_early_params();
			std::string out = captured_log();
			exit(out.find("user-defined") == std::string::npos ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

TEST_F(E820, MemmapEditsTheMap)
{
	const std::vector<E> ram8g = { { 0, 640 * K, RAM }, { M, 8 * G - M, RAM } };
	struct Case {
		const char *arg;
		std::vector<E> in, out;
	} cases[] = {
		{ "exactmap,640K@0,511M@1M", pc_map, { { 0, 640 * K, RAM }, { M, 511 * M, RAM } } },
		{ "4G%4G-1+12", ram8g, { { 0, 640 * K, RAM }, { M, 4 * G - M, RAM }, { 4 * G, 4 * G, PRAM } } },
		{ "1M%0x100000-1+1", ram8g, ram8g },
		{ "64K$0x200000", ram8g, { { 0, 640 * K, RAM }, { M, M, RAM }, { 2 * M, 64 * K, RES },
		                           { 2 * M + 64 * K, 8 * G - 2 * M - 64 * K, RAM } } },
		{ "1M#0x300000,2M!0x1000000", ram8g,
		  { { 0, 640 * K, RAM }, { M, 2 * M, RAM }, { 3 * M, M, ACPI }, { 4 * M, 12 * M, RAM },
		    { 16 * M, 2 * M, PRAM }, { 18 * M, 8 * G - 18 * M, RAM } } },
		{ "1M%2M+2", ram8g, { { 0, 640 * K, RAM }, { M, M, RAM }, { 2 * M, M, RES }, { 3 * M, 8 * G - 3 * M, RAM } } },
		{ "1M%2M-1", ram8g, { { 0, 640 * K, RAM }, { M, M, RAM }, { 3 * M, 8 * G - 3 * M, RAM } } },
		{ "1M%512K", ram8g, { { 0, 512 * K, RAM }, { M + 512 * K, 8 * G - M - 512 * K, RAM } } },
		{ "256M", ram8g, { { 0, 640 * K, RAM }, { M, 255 * M, RAM } } },
		{ "bogus,64K$0x200000x,1M@0x300000000", { { 0, 640 * K, RAM }, { M, M, RAM } },
		  { { 0, 640 * K, RAM }, { M, M, RAM }, { 2 * M, 64 * K, RES }, { 12 * G, M, RAM } } },
		{ "1M%2M-1+2x", ram8g, ram8g },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.arg);
		load(e820_table, c.in);
		EXPECT_EQ(memmap(c.arg), 0);
		EXPECT_EQ(normalised(), c.out);
	}
}

TEST_F(E820, UserMapIsNormalisedAndPrinted)
{
	load(e820_table, { { M, M, RAM }, { 0, 640 * K, RAM } });
	EXPECT_EQ(memmap("1M@2M"), 0);
	testing::internal::CaptureStderr();
	e820__finish_early_params();
	std::string out = captured_log();
	EXPECT_EQ(entries(e820_table), (std::vector<E>{ { 0, 640 * K, RAM }, { M, 2 * M, RAM } }));
	EXPECT_NE(out.find("user-defined physical RAM map:\n"), std::string::npos) << out;
	EXPECT_NE(out.find("user: [mem 0x0000000000100000-0x00000000002fffff] usable\n"), std::string::npos) << out;
}

TEST_F(E820, AnEmptyUserMapStopsTheSystem)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	load(e820_table, pc_map);
	EXPECT_DEATH(
		{
			memmap("exactmap");
			e820__finish_early_params();
		},
		"Invalid user supplied memory map");
}

TEST_F(E820, MemoryBeyondThePhysicalAddressWidthIsDropped)
{
	const std::vector<E> map = { { 0, 640 * K, RAM }, { M, 4 * G, RAM }, { 6 * G, G, RAM }, { 8 * G, M, RES } };
	struct Case {
		unsigned int bits;
		std::vector<E> out;
		const char *log;
	} cases[] = {
		/* RAM crossing the limit is cut there; everything above it goes, reserved or not. */
		{ 32, { { 0, 640 * K, RAM }, { M, 4 * G - M, RAM } },
		  "e820: RAM above the processor's 32-bit physical address space ignored: "
		  "[mem 0x0000000100000000-0x00000001000fffff]\n" },
		/* Only a reserved range lies above: it goes too, without a word about RAM. */
		{ 33, { { 0, 640 * K, RAM }, { M, 4 * G, RAM }, { 6 * G, G, RAM } }, nullptr },
		{ 40, map, nullptr },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.bits);
		boot_cpu_data.x86_phys_bits = (u8)c.bits;
		load(e820_table, map);
		testing::internal::CaptureStderr();
		e820__finish_early_params();
		std::string out = captured_log();
		EXPECT_EQ(entries(e820_table), c.out);
		if (c.log)
			EXPECT_NE(out.find(c.log), std::string::npos) << out;
		else
			EXPECT_EQ(out.find("address space ignored"), std::string::npos) << out;
	}
	boot_cpu_data.x86_phys_bits = 0;
}

TEST_F(E820, ModifiedMapIsPrintedOnlyWhenNormalisingChangedIt)
{
	load(e820_table, { { M, M, RAM }, { 0, 640 * K, RAM }, { 2 * M, M, RAM } });
	testing::internal::CaptureStderr();
	e820__update_table_print();
	std::string out = captured_log();
	EXPECT_EQ(entries(e820_table), (std::vector<E>{ { 0, 640 * K, RAM }, { M, 2 * M, RAM } }));
	EXPECT_NE(out.find("modified physical RAM map:\nmodified: [mem "), std::string::npos) << out;
	EXPECT_NE(out.find("modified: [mem 0x0000000000100000-0x00000000002fffff] usable\n"), std::string::npos) << out;

	testing::internal::CaptureStderr();
	e820__update_table_print();
	EXPECT_EQ(captured_log(), "");
}

/* ---- Printing ---------------------------------------------------------------------------------- */

TEST_F(E820, PrintNamesEveryType)
{
	load(e820_table, { { 0, 0x1000, RAM }, { 0x1000, 0x1000, KERN }, { 0x2000, 0x1000, RES },
	                   { 0x3000, 0x1000, SOFT }, { 0x4000, 0x1000, ACPI }, { 0x5000, 0x1000, NVS },
	                   { 0x6000, 0x1000, UNUSABLE }, { 0x7000, 0x1000, PMEM }, { 0x8000, 0x1000, PRAM },
	                   { 0x9000, 0x1000, 99 } });
	testing::internal::CaptureStderr();
	e820__print_table("BIOS-e820");
	std::string out = captured_log();
	const char *want[] = {
		"BIOS-e820: [mem ",
		"BIOS-e820: [mem 0x0000000000001000-0x0000000000001fff] usable\n",
		"BIOS-e820: [mem 0x0000000000002000-0x0000000000002fff] reserved\n",
		"BIOS-e820: [mem 0x0000000000003000-0x0000000000003fff] soft reserved\n",
		"BIOS-e820: [mem 0x0000000000004000-0x0000000000004fff] ACPI data\n",
		"BIOS-e820: [mem 0x0000000000005000-0x0000000000005fff] ACPI NVS\n",
		"BIOS-e820: [mem 0x0000000000006000-0x0000000000006fff] unusable\n",
		"BIOS-e820: [mem 0x0000000000007000-0x0000000000007fff] persistent (type 7)\n",
		"BIOS-e820: [mem 0x0000000000008000-0x0000000000008fff] persistent (type 12)\n",
		"BIOS-e820: [mem 0x0000000000009000-0x0000000000009fff] type 99\n",
	};
	size_t pos = 0;
	for (const char *w : want) {
		size_t at = out.find(w, pos);
		ASSERT_NE(at, std::string::npos) << w << "\n" << out;
		pos = at;
	}

	const struct {
		u32 type;
		const char *name;
	} names[] = { { RAM, "System RAM" }, { KERN, "System RAM" }, { ACPI, "ACPI Tables" },
		      { NVS, "ACPI Non-volatile Storage" }, { UNUSABLE, "Unusable memory" },
		      { PRAM, "Persistent Memory (legacy)" }, { PMEM, "Persistent Memory" },
		      { RES, "Reserved" }, { SOFT, "Soft Reserved" }, { 42, "Unknown E820 type" } };
	for (auto &n : names) {
		struct e820_entry e = { 0, 1, (enum e820_type)n.type };
		EXPECT_STREQ(e820_type_to_string(&e), n.name);
	}
}

/* ---- Limits and queries ------------------------------------------------------------------------ */

TEST_F(E820, EndOfRamFrames)
{
	struct Case {
		const char *what;
		std::vector<E> map;
		unsigned long end, low;
	} cases[] = {
		{ "RAM above 4 GiB", pc_map, 0x180000, 0x80020 },
		{ "ACPI tables above the last RAM count", { { 0, 640 * K, RAM }, { M, 255 * M, RAM }, { 256 * M, M, ACPI } },
		  0x10100, 0x10100 },
		{ "reserved and NVS do not count", { { 0, 640 * K, RAM }, { M, 255 * M, RAM }, { 256 * M, M, NVS } },
		  0x10000, 0x10000 },
		{ "RAM crossing 4 GiB", { { 0, 640 * K, RAM }, { M, 5 * G, RAM } }, (5 * G + M) >> 12, 0x100000 },
		{ "kernel-kept RAM counts as RAM", { { 0, 640 * K, RAM }, { M, M, RAM }, { 2 * M, M, KERN } }, 0x300, 0x300 },
		{ "partial last page", { { 0, 640 * K, RAM }, { M, M + 0x800, RAM } }, 0x200, 0x200 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		load(e820_table, c.map);
		EXPECT_EQ(e820__end_of_ram_pfn(), c.end);
		EXPECT_EQ(e820__end_of_low_ram_pfn(), c.low);
	}
	/* Beyond the architecture's 46 physical address bits the answer is capped. */
	load(e820_table, { { 0, 640 * K, RAM }, { M, 1ULL << 50, RAM } });
	testing::internal::CaptureStderr();
	EXPECT_EQ(e820__end_of_ram_pfn(), 1UL << 34);
	std::string out = captured_log();
	EXPECT_NE(out.find("last_pfn = 0x400000000 max_arch_pfn = 0x400000000\n"), std::string::npos) << out;
}

TEST_F(E820, CoverageQueries)
{
	load(e820_table, pc_map);
	load(e820_table_firmware, { { 0, G, RAM }, { G, M, RES } });
	struct Case {
		u64 start, end;
		u32 type;
		bool any, all;
		int entry_type;
	} cases[] = {
		{ 0, 0x1000, RAM, true, true, RAM },
		{ 0x9f000, 0xa0000, RAM, true, false, RES },  /* crosses into the reserved entry */
		{ 0x9f000, 0xa0000, 0, true, true, RES },     /* any type: covered, completed by RES */
		{ 0xa0000, 0xf0000, 0, false, false, -EINVAL }, /* the legacy hole */
		{ 2 * G - M, 2 * G + 0x1000, 0, true, true, ACPI },
		{ 2 * G - M, 2 * G + 0x1000, RAM, true, false, 0 },
		{ 3 * G, 3 * G + 1, RAM, false, false, -EINVAL },
		{ 4 * G + M, 5 * G, RAM, true, true, RAM },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.start);
		EXPECT_EQ(e820__mapped_any(c.start, c.end, (enum e820_type)c.type), c.any);
		EXPECT_EQ(e820__mapped_all(c.start, c.end, (enum e820_type)c.type), c.all);
		if (!c.type) {
			EXPECT_EQ(e820__get_entry_type(c.start, c.end), c.entry_type);
		}
	}
	EXPECT_TRUE(e820__mapped_raw_any(G - 1, G + 1, E820_TYPE_RESERVED));
	EXPECT_FALSE(e820__mapped_raw_any(2 * G, 3 * G, (enum e820_type)0));

	/* An edited, not yet normalised table is still answered by address. */
	load(e820_table, { { 2 * M, M, RAM }, { 0, M, RAM }, { M, M, RAM } });
	EXPECT_TRUE(e820__mapped_all(0x1000, 3 * M, E820_TYPE_RAM));
	EXPECT_FALSE(e820__mapped_all(0x1000, 3 * M + 1, E820_TYPE_RAM));
}

/* ---- Set-up from the boot data ----------------------------------------------------------------- */

TEST_F(E820, FirmwareMapIsCopiedNormalisedIntoAllThreeTables)
{
	const boot_e820_entry fw[] = { { M, 255 * M, 1 }, { 0, 0x9fc00, 1 }, { 0x9fc00, 0x400, 2 },
		                       { 0xf0000, 0x10000, 2 }, { 200 * M, M, 2 } };
	memcpy(boot_params.e820_table, fw, sizeof(fw));
	boot_params.e820_entries = 5;
	testing::internal::CaptureStderr();
	e820__memory_setup();
	std::string out = captured_log();
	std::vector<E> want = { { 0, 0x9fc00, RAM }, { 0x9fc00, 0x400, RES }, { 0xf0000, 0x10000, RES },
		                { M, 199 * M, RAM }, { 200 * M, M, RES }, { 201 * M, 55 * M, RAM } };
	EXPECT_EQ(entries(e820_table), want);
	EXPECT_EQ(entries(e820_table_kexec), want);
	EXPECT_EQ(entries(e820_table_firmware), want);
	EXPECT_NE(out.find("BIOS-provided physical RAM map:\n"), std::string::npos);
	EXPECT_NE(out.find("BIOS-e820: [mem 0x000000000c900000-0x000000000fffffff] usable\n"), std::string::npos) << out;
}

TEST_F(E820, WithoutAValidFirmwareMapTheLegacySizesAreUsed)
{
	struct Case {
		const char *what;
		std::vector<boot_e820_entry> fw;
		u32 alt_mem_k;
		u16 ext_mem_k;
		const char *who;
		u64 ram_above_1m;
	} cases[] = {
		{ "one entry only", { { 0, 640 * K, 1 } }, 64 * K, 0, "BIOS-e801", 64 * M },
		{ "an entry wrapping around", { { 0, 640 * K, 1 }, { ~0ULL - 10, 100, 1 } }, 64 * K, 0, "BIOS-e801", 64 * M },
		{ "the larger size wins", {}, 1000, 15 * K, "BIOS-88", 15 * M },
		{ "equal sizes keep e801", {}, 15 * K, 15 * K, "BIOS-e801", 15 * M },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		for (size_t i = 0; i < c.fw.size(); i++)
			boot_params.e820_table[i] = c.fw[i];
		boot_params.e820_entries = c.fw.size();
		boot_params.alt_mem_k = c.alt_mem_k;
		boot_params.screen_info.ext_mem_k = c.ext_mem_k;
		EXPECT_STREQ(e820__memory_setup_default(), c.who);
		EXPECT_EQ(entries(e820_table), (std::vector<E>{ { 0, 0x9f000, RAM }, { M, c.ram_above_1m, RAM } }));
	}
}

TEST_F(E820, SetupDataIsKeptAsKernelRam)
{
	/* Three records in host memory: plain, indirect to a range elsewhere, indirect to indirect. */
	alignas(4096) static unsigned char buf[0x10000];
	memset(buf, 0, sizeof(buf));
	u64 base = __pa(buf);
	auto rec = [&](u64 off, u32 type, u32 len, u64 next) {
		auto *d = (struct setup_data *)(buf + off);
		d->next = next ? base + next : 0;
		d->type = type;
		d->len = len;
		return d;
	};
	rec(0x1000, 1, 0x100, 0x3000);
	auto *ind = rec(0x3000, SETUP_INDIRECT, sizeof(struct setup_indirect), 0x5000);
	*(struct setup_indirect *)ind->data = { 2, 0, 0x800, base + 0x8000 };
	auto *ind2 = rec(0x5000, SETUP_INDIRECT, sizeof(struct setup_indirect), 0);
	*(struct setup_indirect *)ind2->data = { SETUP_INDIRECT, 0, 0x800, base + 0xc000 };
	boot_params.hdr.setup_data = base + 0x1000;
	load(e820_table, { { base, sizeof(buf), RAM }, { base + sizeof(buf), M, RES } });

	testing::internal::CaptureStderr();
	e820__reserve_setup_data();
	std::string out = captured_log();
	std::vector<E> want = { { base, 0x1000, RAM },
		                { base + 0x1000, 0x110, KERN },
		                { base + 0x1110, 0x3000 - 0x1110, RAM },
		                { base + 0x3000, 0x28, KERN },
		                { base + 0x3028, 0x5000 - 0x3028, RAM },
		                { base + 0x5000, 0x28, KERN },
		                { base + 0x5028, 0x8000 - 0x5028, RAM },
		                { base + 0x8000, 0x800, KERN },
		                { base + 0x8800, 0x10000 - 0x8800, RAM },
		                { base + 0x10000, M, RES } };
	EXPECT_EQ(entries(e820_table), want);
	EXPECT_NE(out.find("extended physical RAM map:\n"), std::string::npos) << out;
	EXPECT_NE(out.find("reserve setup_data: [mem "), std::string::npos) << out;

	/* A record that cannot be mapped ends the walk with a warning and no normalisation. */
	load(e820_table, { { base, sizeof(buf), RAM }, { base + sizeof(buf), M, RES } });
	unmappable_phys = base + 0x3000;
	testing::internal::CaptureStderr();
	e820__reserve_setup_data();
	out = captured_log();
	EXPECT_NE(out.find("e820: failed to memremap setup_data entry\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("extended physical RAM map:"), std::string::npos) << out;
	EXPECT_EQ(e820_table->nr_entries, 4u); /* only the first record was marked, unsorted */
}

TEST_F(E820, ExtendedMapRecordIsAppended)
{
	alignas(8) static unsigned char rec[16 + 3 * 20];
	auto *d = (struct setup_data *)rec;
	d->type = 1;
	d->len = 3 * 20 + 7; /* a ragged tail is not an entry */
	const boot_e820_entry ext[] = { { 4 * G, G, 1 }, { 5 * G, G, 1 }, { 3 * G, M, 2 } };
	memcpy(d->data, ext, sizeof(ext));
	load(e820_table, { { 0, 640 * K, RAM }, { M, 255 * M, RAM } });
	testing::internal::CaptureStderr();
	e820__memory_setup_extended(__pa(rec), sizeof(rec));
	std::string out = captured_log();
	std::vector<E> want = { { 0, 640 * K, RAM }, { M, 255 * M, RAM }, { 3 * G, M, RES }, { 4 * G, 2 * G, RAM } };
	EXPECT_EQ(entries(e820_table), want);
	EXPECT_EQ(entries(e820_table_firmware), want);
	EXPECT_EQ(entries(e820_table_kexec), want);
	EXPECT_NE(out.find("extended: [mem 0x0000000100000000-0x000000017fffffff] usable"), std::string::npos) << out;
}

/* ---- Hand-over, reserved allocation, PCI gap, heap copies -------------------------------------- */

TEST_F(E820, MemblockGetsRamAndKeepsSoftReservedOut)
{
	load(e820_table, { { 0, 0x9fc00, RAM }, { 0x9fc00, 0x400, RES }, { M, M + 0x800, RAM },
	                   { 3 * M, M, KERN }, { 4 * M, M, SOFT }, { 5 * M, M, ACPI }, { 6 * M, M, RAM } });
	e820__memblock_setup();
	std::vector<std::pair<u64, u64>> mem, res;
	for (unsigned long i = 0; i < memblock.memory.cnt; i++)
		mem.push_back({ memblock.memory.regions[i].base, memblock.memory.regions[i].size });
	for (unsigned long i = 0; i < memblock.reserved.cnt; i++)
		res.push_back({ memblock.reserved.regions[i].base, memblock.reserved.regions[i].size });
	EXPECT_EQ(mem, (std::vector<std::pair<u64, u64>>{ { 0, 0x9f000 }, { M, M }, { 3 * M, M }, { 6 * M, M } }));
	EXPECT_EQ(res, (std::vector<std::pair<u64, u64>>{ { 4 * M, M } }));
}

TEST_F(E820, ReservedAllocationIsRecordedForKexecOnly)
{
	alignas(4096) static unsigned char ram[1 << 20];
	u64 base = __pa(ram);
	ASSERT_EQ(memblock_add(base, sizeof(ram)), 0);
	load(e820_table, { { base, sizeof(ram), RAM }, { base + sizeof(ram), M, RES } });
	load(e820_table_kexec, { { base, sizeof(ram), RAM }, { base + sizeof(ram), M, RES } });
	u64 got = e820__memblock_alloc_reserved(0x2000, 0x1000);
	ASSERT_EQ(got, base + sizeof(ram) - 0x2000);
	EXPECT_EQ(entries(e820_table_kexec), (std::vector<E>{ { base, sizeof(ram) - 0x2000, RAM },
	                                                     { got, 0x2000 + M, RES } }));
	EXPECT_EQ(entries(e820_table), (std::vector<E>{ { base, sizeof(ram), RAM }, { base + sizeof(ram), M, RES } }));
	EXPECT_TRUE(memblock_is_reserved(got));
	/* Nothing left of that size: 0, and the kexec map untouched. */
	EXPECT_EQ(e820__memblock_alloc_reserved(2 << 20, 0x1000), 0u);
}

TEST_F(E820, PciGapIsTheLargestHoleBelow4G)
{
	load(e820_table, pc_map);
	testing::internal::CaptureStderr();
	e820__setup_pci_gap();
	std::string out = captured_log();
	/* From the end of the ACPI tables at 2 GiB + 128 KiB to the I/O APIC at 0xfec00000. */
	EXPECT_EQ(pci_mem_start, 2 * G + 0x20000);
	EXPECT_NE(out.find("[mem 0x80020000-0xfebfffff] available for PCI devices\n"), std::string::npos) << out;

	/* Two equal holes: the lower one wins. */
	load(e820_table, { { 0, 1 * G, RAM }, { 2 * G, G, RES }, { 4 * G - G, G, RAM } });
	e820__setup_pci_gap();
	EXPECT_EQ(pci_mem_start, 1 * G);

	/* No hole of 4 MiB: above the end of RAM, with a complaint. */
	load(e820_table, { { 0, 4 * G - 2 * M, RAM }, { 4 * G - 2 * M, 2 * M, RES } });
	max_pfn = 0x100000;
	testing::internal::CaptureStderr();
	e820__setup_pci_gap();
	out = captured_log();
	EXPECT_EQ(pci_mem_start, 4 * G + M);
	EXPECT_NE(out.find("Cannot find an available gap in the 32-bit address range\n"), std::string::npos) << out;
	EXPECT_NE(out.find("PCI devices with unassigned 32-bit BARs may not work!\n"), std::string::npos) << out;
}

TEST_F(E820, TablesMoveToTheHeapSizedToTheirEntries)
{
	load(e820_table, pc_map);
	load(e820_table_kexec, { { 0, M, RAM } });
	load(e820_table_firmware, pc_map);
	struct e820_table *old[] = { e820_table, e820_table_kexec, e820_table_firmware };
	e820__reallocate_tables();
	EXPECT_NE(e820_table, old[0]);
	EXPECT_EQ(entries(e820_table), pc_map);
	EXPECT_EQ(entries(e820_table_kexec), (std::vector<E>{ { 0, M, RAM } }));
	EXPECT_EQ(entries(e820_table_firmware), pc_map);
	/* Reading one entry past the copy would be caught by the address sanitizer. */
	free(e820_table);
	free(e820_table_kexec);
	free(e820_table_firmware);
	e820_table = old[0];
	e820_table_kexec = old[1];
	e820_table_firmware = old[2];
}

} // namespace
