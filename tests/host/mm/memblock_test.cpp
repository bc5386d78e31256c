// The boot-time allocator: list bookkeeping (adding, reserving, releasing, merging, splitting,
// growing), free-range iteration, allocation (top-down, bottom-up, alignment, limits), the hand-over
// to the page allocator, trimming and the "reserve_mem=" option.
//
// Physical addresses below 64 KiB are bookkeeping only and are never touched; where the allocator
// must write memory (zero-filled allocations, arrays grown from its own memory) a static buffer of
// the test program is given to it as RAM through __pa/__va.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <zorvo/bug.h>
#include <zorvo/errno.h>
#include <zorvo/memblock.h>
#include <asm/page_types.h>
#include <asm/setup.h>

extern "C" {
/* Set up by the platform in the kernel. */
unsigned long max_pfn, possible_pfn_limit, low_pfn_limit;

bool test_slab_available;
bool slab_is_available(void) { return test_slab_available; }

/* What the hand-over gives the page allocator. */
struct freed_block {
	unsigned long pfn;
	unsigned int order;
	bool operator==(const freed_block &o) const { return pfn == o.pfn && order == o.order; }
};
std::vector<freed_block> freed_blocks;
std::vector<std::pair<phys_addr_t, phys_addr_t>> bootmem_reserved;
long totalram_added;
void memblock_free_pages(struct page *, unsigned long pfn, unsigned int order)
{
	freed_blocks.push_back({ pfn, order });
}
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end, int)
{
	bootmem_reserved.push_back({ start, end });
}
void totalram_pages_add(long count) { totalram_added += count; }
}

namespace {

using Region = std::tuple<u64, u64, int>; // base, size, flags

/* RAM the allocator may write to: 32 MiB, 2 MiB aligned. */
alignas(2 << 20) unsigned char ram[32 << 20];
phys_addr_t ram_pa() { return __pa(ram); }

/* The allocator as the program started, to start every test from. */
const struct memblock pristine = memblock;

std::vector<Region> regions_of(const struct memblock_type &t)
{
	std::vector<Region> v;
	for (unsigned long i = 0; i < t.cnt; i++)
		v.emplace_back(t.regions[i].base, t.regions[i].size, (int)t.regions[i].flags);
	return v;
}

/* Regions of a list that lie in [lo, hi): the bookkeeping area, apart from arrays grown in ram. */
std::vector<Region> regions_in(const struct memblock_type &t, u64 lo, u64 hi)
{
	std::vector<Region> v;
	for (auto &r : regions_of(t))
		if (std::get<0>(r) >= lo && std::get<0>(r) + std::get<1>(r) <= hi)
			v.push_back(r);
	return v;
}

void expect_invariants(const struct memblock_type &t)
{
	SCOPED_TRACE(t.name);
	ASSERT_LE(t.cnt, t.max);
	u64 total = 0;
	for (unsigned long i = 0; i < t.cnt; i++) {
		const auto &r = t.regions[i];
		EXPECT_NE(r.size, 0u) << "region " << i;
		total += r.size;
		if (i) {
			const auto &p = t.regions[i - 1];
			EXPECT_LE(p.base + p.size, r.base) << "regions " << i - 1 << " and " << i << " overlap";
			if (p.base + p.size == r.base) {
				EXPECT_NE(p.flags, r.flags) << "touching regions " << i - 1 << ", " << i << " not merged";
			}
		}
	}
	EXPECT_EQ(t.total_size, total);
	if (t.cnt == 0) {
		EXPECT_EQ(t.regions[0].base, 0u);
		EXPECT_EQ(t.regions[0].size, 0u);
		EXPECT_EQ(t.regions[0].flags, MEMBLOCK_NONE);
	}
}

class Memblock : public ::testing::Test {
protected:
	void SetUp() override
	{
		memblock = pristine;
		memset(pristine.memory.regions, 0, pristine.memory.max * sizeof(memblock_region));
		memset(pristine.reserved.regions, 0, pristine.reserved.max * sizeof(memblock_region));
		test_slab_available = false;
		freed_blocks.clear();
		bootmem_reserved.clear();
		totalram_added = 0;
		low_pfn_limit = ~0UL;
	}
	void TearDown() override
	{
		expect_invariants(memblock.memory);
		expect_invariants(memblock.reserved);
	}
};

TEST_F(Memblock, AddMergesOverlapsAndAdjacentRanges)
{
	struct Case {
		const char *what;
		std::vector<std::pair<u64, u64>> adds;
		std::vector<Region> want;
	} cases[] = {
		{ "first range", { { 100, 100 } }, { { 100, 100, 0 } } },
		{ "overlapping tail", { { 100, 100 }, { 150, 100 } }, { { 100, 150, 0 } } },
		{ "overlapping head", { { 150, 100 }, { 100, 100 } }, { { 100, 150, 0 } } },
		{ "adjacent above", { { 100, 100 }, { 200, 50 } }, { { 100, 150, 0 } } },
		{ "adjacent below", { { 100, 100 }, { 50, 50 } }, { { 50, 150, 0 } } },
		{ "disjoint, out of order",
		  { { 500, 10 }, { 100, 10 }, { 300, 10 } },
		  { { 100, 10, 0 }, { 300, 10, 0 }, { 500, 10, 0 } } },
		{ "inside an existing range", { { 100, 100 }, { 120, 10 } }, { { 100, 100, 0 } } },
		{ "bridging three ranges",
		  { { 100, 10 }, { 200, 10 }, { 300, 10 }, { 105, 200 } },
		  { { 100, 210, 0 } } },
		{ "covering everything", { { 200, 10 }, { 300, 10 }, { 0, 1000 } }, { { 0, 1000, 0 } } },
		{ "zero size", { { 100, 0 } }, {} },
		{ "end capped at the top", { { ~0ULL - 99, 1000 } }, { { ~0ULL - 99, 99, 0 } } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		for (auto &a : c.adds)
			ASSERT_EQ(memblock_add(a.first, a.second), 0);
		EXPECT_EQ(regions_of(memblock.memory), c.want);
		expect_invariants(memblock.memory);
	}
}

TEST_F(Memblock, ReservingInsideAReservedRangeChangesNothing)
{
	ASSERT_EQ(memblock_reserve(0x1000, 0x3000), 0);
	auto before = regions_of(memblock.reserved);
	EXPECT_EQ(memblock_reserve(0x2000, 0x800), 0);
	EXPECT_EQ(regions_of(memblock.reserved), before);
	EXPECT_EQ(memblock.reserved.total_size, 0x3000u);
}

TEST_F(Memblock, GapsTakeTheNewFlagsAndExistingRegionsKeepTheirs)
{
	ASSERT_EQ(memblock_add(0x1000, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x3000, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x5000, 0x1000), 0);
	memblock.memory.regions[1].flags = MEMBLOCK_MIRROR;
	unsigned int warnings = zorvo_host_warn_count;
	ASSERT_EQ(memblock_add(0x800, 0x6000), 0);
	EXPECT_EQ(regions_of(memblock.memory), (std::vector<Region>{ { 0x800, 0x2800, 0 },
	                                                            { 0x3000, 0x1000, MEMBLOCK_MIRROR },
	                                                            { 0x4000, 0x2800, 0 } }));
	/* The gap filled up to the mirrored region carried other flags than it. */
	EXPECT_GT(zorvo_host_warn_count, warnings);
}

TEST_F(Memblock, ReleaseSplitsAndEmptiesTheList)
{
	ASSERT_EQ(memblock_reserve(0x1000, 0x4000), 0);
	ASSERT_EQ(memblock_reserve(0x8000, 0x1000), 0);
	ASSERT_EQ(memblock_phys_free(0x2000, 0x1000), 0);
	EXPECT_EQ(regions_of(memblock.reserved),
	          (std::vector<Region>{ { 0x1000, 0x1000, 0 }, { 0x3000, 0x2000, 0 }, { 0x8000, 0x1000, 0 } }));
	expect_invariants(memblock.reserved);

	/* A range straddling two regions and the hole between them. */
	ASSERT_EQ(memblock_phys_free(0x4000, 0x4800), 0);
	EXPECT_EQ(regions_of(memblock.reserved),
	          (std::vector<Region>{ { 0x1000, 0x1000, 0 }, { 0x3000, 0x1000, 0 }, { 0x8800, 0x800, 0 } }));
	expect_invariants(memblock.reserved);

	/* Releasing what is not reserved is harmless. */
	ASSERT_EQ(memblock_phys_free(0x20000, 0x1000), 0);
	EXPECT_EQ(memblock.reserved.cnt, 3u);

	ASSERT_EQ(memblock_phys_free(0, 0x10000), 0);
	EXPECT_EQ(memblock.reserved.cnt, 0u);
	EXPECT_EQ(memblock.reserved.total_size, 0u);

	/* The emptied list takes a new range as its only region. */
	ASSERT_EQ(memblock_reserve(0x5000, 0x100), 0);
	EXPECT_EQ(regions_of(memblock.reserved), (std::vector<Region>{ { 0x5000, 0x100, 0 } }));
}

TEST_F(Memblock, FreeByPointerReleasesItsPhysicalRange)
{
	ASSERT_EQ(memblock_reserve(ram_pa(), 0x3000), 0);
	memblock_free(ram + 0x1000, 0x1000);
	memblock_free(nullptr, 0x1000);
	EXPECT_EQ(regions_of(memblock.reserved),
	          (std::vector<Region>{ { ram_pa(), 0x1000, 0 }, { ram_pa() + 0x2000, 0x1000, 0 } }));
}

/* 64 reserved regions with 65 gaps around them, at 0x10000 + 0x2000 * i. */
void reserve_64_islands()
{
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(memblock_reserve(0x10000 + 0x2000 * i, 0x1000), 0);
	ASSERT_EQ(memblock.reserved.cnt, 64u);
}

TEST_F(Memblock, ArrayDoublesOnceFromItsOwnMemory)
{
	ASSERT_EQ(memblock_add(ram_pa(), sizeof(ram)), 0);
	memblock_allow_resize();
	reserve_64_islands();
	ASSERT_EQ(memblock.reserved.max, 128u);

	/* One range over all 64 islands needs 65 new entries: 64 + 65 > 128. */
	ASSERT_EQ(memblock_reserve(0xf000, 0x82000), 0);
	EXPECT_EQ(memblock.reserved.max, 256u);
	EXPECT_EQ(regions_in(memblock.reserved, 0, 0x100000), (std::vector<Region>{ { 0xf000, 0x82000, 0 } }));

	/* The new array lies in RAM and is itself reserved (page-rounded), the only other region. */
	phys_addr_t arr = __pa(memblock.reserved.regions);
	EXPECT_GE(arr, ram_pa());
	EXPECT_LT(arr, ram_pa() + sizeof(ram));
	EXPECT_EQ(memblock.reserved.cnt, 2u);
	EXPECT_TRUE(memblock_is_region_reserved(arr, 256 * sizeof(memblock_region)));
	EXPECT_EQ(memblock.reserved.total_size, 0x82000u + 0x2000u);
}

TEST_F(Memblock, DoubledArrayIsMovedAgainAndTheOldOneReleased)
{
	ASSERT_EQ(memblock_add(ram_pa(), sizeof(ram)), 0);
	memblock_allow_resize();
	/* 300 islands: 128 -> 256 -> 512 entries. */
	for (int i = 0; i < 300; i++)
		ASSERT_EQ(memblock_reserve(0x10000 + 0x2000 * i, 0x1000), 0);
	EXPECT_EQ(memblock.reserved.max, 512u);
	phys_addr_t arr = __pa(memblock.reserved.regions);
	/* Only the current array (two pages) stays reserved in RAM. */
	auto in_ram = regions_in(memblock.reserved, ram_pa(), ram_pa() + sizeof(ram));
	EXPECT_EQ(in_ram, (std::vector<Region>{ { arr, 0x3000, 0 } }));
	EXPECT_EQ(memblock.reserved.cnt, 301u);
}

TEST_F(Memblock, GrowthFailureLeavesTheListUnchanged)
{
	/* No memory at all: the array cannot grow. */
	memblock_allow_resize();
	reserve_64_islands();
	auto before = regions_of(memblock.reserved);
	EXPECT_EQ(memblock_reserve(0xf000, 0x82000), -ENOMEM);
	EXPECT_EQ(regions_of(memblock.reserved), before);
	EXPECT_EQ(memblock.reserved.max, 128u);
	/* Isolation for a release needs room for two splits too. */
	for (int i = 64; i < 127; i++)
		ASSERT_EQ(memblock_reserve(0x10000 + 0x2000 * i, 0x1000), 0);
	before = regions_of(memblock.reserved);
	EXPECT_EQ(memblock_phys_free(0x10000 + 0x800, 0x100), -ENOMEM);
	EXPECT_EQ(regions_of(memblock.reserved), before);
}

TEST_F(Memblock, GrowingBeforeResizeIsAllowedStopsTheSystem)
{
	/* The child re-runs the program for this test alone: it starts with resizing not allowed. */
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	reserve_64_islands();
	EXPECT_DEATH(memblock_reserve(0xf000, 0x82000), "memblock: cannot resize reserved array");
}

TEST_F(Memblock, ArrayDoublesFromTheSlabOnceItIsUp)
{
	/* Irreversible for this process (the array then belongs to the slab): run it in a child. */
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			memblock_allow_resize();
			test_slab_available = true;
			for (int i = 0; i < 129; i++)
				if (memblock_add(0x10000 + 0x2000 * i, 0x1000))
					exit(1);
			if (memblock.memory.max != 256 || memblock.memory.cnt != 129)
				exit(2);
			/* Nothing was reserved for the array: it is not boot memory. */
			if (memblock.reserved.cnt != 0)
				exit(3);
			/* Growing again frees the slab array. */
			for (int i = 129; i < 257; i++)
				if (memblock_add(0x10000 + 0x2000 * i, 0x1000))
					exit(4);
			exit(memblock.memory.max == 512 ? 0 : 5);
		},
		::testing::ExitedWithCode(0), "");
}

/* ---- Reference model: per-unit coverage of a small address space ------------------------------ */

constexpr u64 UNIT = 0x100, UNITS = 1024;

struct Model {
	std::vector<bool> mem = std::vector<bool>(UNITS), res = std::vector<bool>(UNITS);
	static void set(std::vector<bool> &v, u64 base, u64 size, bool on)
	{
		for (u64 a = base; a < base + size; a += UNIT)
			v[a / UNIT] = on;
	}
	static std::vector<Region> ranges(const std::vector<bool> &v)
	{
		std::vector<Region> out;
		for (u64 i = 0; i < UNITS;) {
			if (!v[i]) {
				i++;
				continue;
			}
			u64 j = i;
			while (j < UNITS && v[j])
				j++;
			out.emplace_back(i * UNIT, (j - i) * UNIT, 0);
			i = j;
		}
		return out;
	}
};

TEST_F(Memblock, RandomAddReserveReleaseMatchTheModel)
{
	/* Arrays may grow: they come from ram, far above the modelled space. */
	ASSERT_EQ(memblock_add(ram_pa(), sizeof(ram)), 0);
	memblock_allow_resize();
	std::mt19937_64 rng(20240501);
	for (int round = 0; round < 20; round++) {
		SetUp();
		ASSERT_EQ(memblock_add(ram_pa(), sizeof(ram)), 0);
		Model m;
		for (int op = 0; op < 400; op++) {
			u64 base = rng() % UNITS * UNIT;
			u64 size = (rng() % 12 + 1) * UNIT;
			if (rng() % 4 == 0)
				size = 1 * UNIT; /* many small islands make the arrays grow */
			size = std::min(size, UNITS * UNIT - base);
			switch (rng() % 4) {
			case 0:
				ASSERT_EQ(memblock_add(base, size), 0);
				Model::set(m.mem, base, size, true);
				break;
			case 1:
			case 2:
				ASSERT_EQ(memblock_reserve(base, size), 0);
				Model::set(m.res, base, size, true);
				break;
			case 3:
				ASSERT_EQ(memblock_phys_free(base, size), 0);
				Model::set(m.res, base, size, false);
				break;
			}
			ASSERT_EQ(regions_in(memblock.memory, 0, UNITS * UNIT), Model::ranges(m.mem))
				<< "round " << round << " op " << op;
			ASSERT_EQ(regions_in(memblock.reserved, 0, UNITS * UNIT), Model::ranges(m.res))
				<< "round " << round << " op " << op;
		}
		expect_invariants(memblock.memory);
		expect_invariants(memblock.reserved);

		/* Free ranges: memory minus reserved, forwards and backwards. */
		std::vector<bool> free_units(UNITS);
		for (u64 i = 0; i < UNITS; i++)
			free_units[i] = m.mem[i] && !m.res[i];
		std::vector<Region> fwd, rev;
		phys_addr_t s, e;
		u64 idx;
		for_each_free_mem_range(idx, NUMA_NO_NODE, MEMBLOCK_NONE, &s, &e, NULL)
			if (e <= UNITS * UNIT)
				fwd.emplace_back(s, e - s, 0);
		for_each_free_mem_range_reverse(idx, NUMA_NO_NODE, MEMBLOCK_NONE, &s, &e, NULL)
			if (e <= UNITS * UNIT)
				rev.emplace_back(s, e - s, 0);
		std::reverse(rev.begin(), rev.end());
		/* The iterator may return a free stretch in pieces where reserved regions touch. */
		auto join = [](std::vector<Region> v) {
			std::vector<Region> out;
			for (auto &r : v) {
				if (!out.empty() && std::get<0>(out.back()) + std::get<1>(out.back()) == std::get<0>(r))
					std::get<1>(out.back()) += std::get<1>(r);
				else
					out.push_back(r);
			}
			return out;
		};
		EXPECT_EQ(join(fwd), Model::ranges(free_units)) << "round " << round;
		EXPECT_EQ(join(rev), Model::ranges(free_units)) << "round " << round;
	}
}

TEST_F(Memblock, IteratorsWalkBothListsAndPfnRanges)
{
	ASSERT_EQ(memblock_add(0x1000, 0x4000), 0);  /* [0x1000, 0x5000) */
	ASSERT_EQ(memblock_add(0x8000, 0x4000), 0);  /* [0x8000, 0xc000) */
	ASSERT_EQ(memblock_add(0xd100, 0x800), 0);   /* no whole page */
	ASSERT_EQ(memblock_reserve(0x2000, 0x7000), 0); /* [0x2000, 0x9000), across the hole */
	ASSERT_EQ(memblock_reserve(0xa000, 0x1000), 0);

	std::vector<Region> fwd, rev, all;
	phys_addr_t s, e;
	u64 i;
	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &s, &e, NULL)
		fwd.emplace_back(s, e, 0);
	for_each_free_mem_range_reverse(i, NUMA_NO_NODE, MEMBLOCK_NONE, &s, &e, NULL)
		rev.emplace_back(s, e, 0);
	for_each_mem_range(i, &s, &e)
		all.emplace_back(s, e, 0);
	std::vector<Region> want = { { 0x1000, 0x2000, 0 }, { 0x9000, 0xa000, 0 }, { 0xb000, 0xc000, 0 },
		                     { 0xd100, 0xd900, 0 } };
	EXPECT_EQ(fwd, want);
	std::reverse(want.begin(), want.end());
	EXPECT_EQ(rev, want);
	EXPECT_EQ(all, (std::vector<Region>{ { 0x1000, 0x5000, 0 }, { 0x8000, 0xc000, 0 }, { 0xd100, 0xd900, 0 } }));

	std::vector<std::pair<unsigned long, unsigned long>> pfns;
	unsigned long sp, ep;
	int idx, nid;
	for_each_mem_pfn_range(idx, MAX_NUMNODES, &sp, &ep, &nid)
		pfns.push_back({ sp, ep });
	EXPECT_EQ(pfns, (std::vector<std::pair<unsigned long, unsigned long>>{ { 1, 5 }, { 8, 12 } }));
}

/* ---- Allocation -------------------------------------------------------------------------------- */

TEST_F(Memblock, FindAndAllocateHonourDirectionAlignmentAndLimits)
{
	constexpr u64 M = 1 << 20, NO = ~0ULL;
	struct Case {
		const char *what;
		std::vector<std::pair<u64, u64>> mem, res;
		bool bottom_up;
		u64 size, align, start, end, want;
	} cases[] = {
		{ "top-down, single range", { { M, M } }, {}, false, 4096, 4096, 0, MEMBLOCK_ALLOC_ANYWHERE, 2 * M - 4096 },
		{ "bottom-up, single range", { { M, M } }, {}, true, 4096, 4096, 0, MEMBLOCK_ALLOC_ANYWHERE, M },
		{ "top-down, aligned down", { { M, M - 0x100 } }, {}, false, 0x1000, 0x10000, 0, NO, 2 * M - 0x10000 },
		{ "bottom-up, aligned up", { { M + 0x100, M } }, {}, true, 0x1000, 0x10000, 0, NO, M + 0x10000 },
		{ "top-down skips reserved top", { { M, M } }, { { 2 * M - 0x3000, 0x3000 } }, false, 0x1000, 0x1000, 0, NO, 2 * M - 0x4000 },
		{ "bottom-up skips reserved bottom", { { M, M } }, { { M, 0x3000 } }, true, 0x1000, 0x1000, 0, NO, M + 0x3000 },
		{ "too large for any gap", { { M, 0x4000 } }, { { M + 0x1000, 0x1000 } }, false, 0x3000, 0x1000, 0, NO, 0 },
		{ "range crossing the end limit", { { M, 2 * M } }, {}, false, 0x1000, 0x1000, 0, 2 * M + 0x800, 2 * M - 0x1000 },
		{ "range crossing the start limit", { { M, 2 * M } }, {}, true, 0x1000, 0x1000, M + 0x800, NO, M + 0x1000 },
		{ "window without memory", { { M, M } }, {}, false, 0x1000, 0x1000, 3 * M, 4 * M, 0 },
		{ "never the first page, bottom-up", { { 0, 0x3000 } }, {}, true, 0x1000, 0x1000, 0, NO, 0x1000 },
		{ "never the first page, top-down", { { 0, 0x1800 } }, {}, false, 0x1000, 0x1000, 0, NO, 0 },
		{ "non-power-of-two alignment", { { M, M } }, {}, true, 0x1000, 3000, M + 1, NO, 1050000 },
		{ "zero alignment means a cache line", { { M + 1, M } }, {}, true, 0x10, 0, 0, NO, M + 64 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		for (auto &r : c.mem)
			ASSERT_EQ(memblock_add(r.first, r.second), 0);
		for (auto &r : c.res)
			ASSERT_EQ(memblock_reserve(r.first, r.second), 0);
		memblock_set_bottom_up(c.bottom_up);
		u64 reserved_before = memblock.reserved.total_size;
		phys_addr_t got = memblock_phys_alloc_range(c.size, c.align, c.start, c.end);
		EXPECT_EQ(got, c.want);
		if (got) {
			EXPECT_GE(got, 4096u);
			EXPECT_TRUE(memblock_is_reserved(got));
			EXPECT_TRUE(memblock_is_reserved(got + c.size - 1));
			EXPECT_EQ(memblock.reserved.total_size, reserved_before + c.size);
		} else {
			EXPECT_EQ(memblock.reserved.total_size, reserved_before);
		}
	}
}

TEST_F(Memblock, AccessibleEndMeansTheCurrentLimit)
{
	ASSERT_EQ(memblock_add(1 << 20, 4 << 20), 0);
	memblock_set_current_limit(2 << 20);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), (2u << 20) - 0x1000);
	EXPECT_EQ(memblock_phys_alloc_range(0x1000, 0x1000, 0, MEMBLOCK_ALLOC_NOLEAKTRACE), (2u << 20) - 0x2000);
	/* An explicit end is not bounded by the limit. */
	EXPECT_EQ(memblock_phys_alloc_range(0x1000, 0x1000, 0, 5 << 20), (5u << 20) - 0x1000);
}

TEST_F(Memblock, VirtualAllocationZeroFillsAndRetriesFromTheBottom)
{
	ASSERT_EQ(memblock_add(ram_pa(), 1 << 20), 0);
	memset(ram, 0xa5, 1 << 20);
	void *p = memblock_alloc(100, 8);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(__pa(p), ram_pa() + (1 << 20) - 104);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(((unsigned char *)p)[i], 0) << i;

	void *raw = memblock_alloc_raw(16, 16);
	ASSERT_NE(raw, nullptr);
	EXPECT_EQ(((unsigned char *)raw)[0], 0xa5); /* not zeroed */

	/* min_addr above all memory: falls back to the whole range. */
	void *low = memblock_alloc_from(64, 64, ram_pa() + (2 << 20));
	ASSERT_NE(low, nullptr);
	EXPECT_LT(__pa(low), ram_pa() + (1 << 20));

	/* Above the current limit nothing is handed out. */
	memblock_set_current_limit(ram_pa() + 0x1000);
	EXPECT_EQ(memblock_alloc(0x2000, 0x1000), nullptr);
}

TEST_F(Memblock, WithTheSlabUpAllocationsComeFromIt)
{
	ASSERT_EQ(memblock_add(ram_pa(), 1 << 20), 0);
	test_slab_available = true;
	unsigned int warnings = zorvo_host_warn_count;
	void *p = memblock_alloc(200, 8);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(std::all_of((char *)p, (char *)p + 200, [](char c) { return c == 0; }));
	EXPECT_EQ(memblock.reserved.cnt, 0u);
	EXPECT_EQ(zorvo_host_warn_count, warnings + 1);
	free(p);
}

/* ---- Queries, trimming, hand-over -------------------------------------------------------------- */

TEST_F(Memblock, MirrorMarksNothingUnlessKernelMemoryIsMirrored)
{
	ASSERT_EQ(memblock_add(0x1000, 0x8000), 0);
	EXPECT_EQ(memblock_mark_mirror(0x2000, 0x1000), 0);
	EXPECT_EQ(regions_of(memblock.memory), (std::vector<Region>{ { 0x1000, 0x8000, 0 } }));
	EXPECT_FALSE(memblock_has_mirror());
}

TEST_F(Memblock, Queries)
{
	ASSERT_EQ(memblock_add(0x10000, 0x10000), 0);
	ASSERT_EQ(memblock_add(0x30000, 0x10000), 0);
	ASSERT_EQ(memblock_reserve(0x12000, 0x2000), 0);
	EXPECT_EQ(memblock_start_of_DRAM(), 0x10000u);
	EXPECT_EQ(memblock_end_of_DRAM(), 0x40000u);
	EXPECT_EQ(memblock_phys_mem_size(), 0x20000u);
	EXPECT_EQ(memblock_estimated_nr_free_pages(), 0x1eu);

	EXPECT_TRUE(memblock_is_region_memory(0x10000, 0x10000));
	EXPECT_FALSE(memblock_is_region_memory(0x18000, 0x10000)); /* runs into the hole */
	EXPECT_FALSE(memblock_is_region_memory(0x20000, 0x100));
	EXPECT_TRUE(memblock_is_memory(0x3ffff));
	EXPECT_FALSE(memblock_is_memory(0x40000));

	EXPECT_TRUE(memblock_is_reserved(0x12000));
	EXPECT_TRUE(memblock_is_reserved(0x13fff));
	EXPECT_FALSE(memblock_is_reserved(0x14000));
	EXPECT_FALSE(memblock_is_reserved(0x11fff));
	EXPECT_TRUE(memblock_is_region_reserved(0x11000, 0x1001));
	EXPECT_FALSE(memblock_is_region_reserved(0x11000, 0x1000));
	EXPECT_FALSE(memblock_is_region_reserved(0x14000, 0x1000));
	EXPECT_TRUE(memblock_is_region_reserved(0x13fff, ~0ULL)); /* capped, not wrapped */
	EXPECT_TRUE(memblock_overlaps_region(&memblock.memory, 0x2ffff, 2));
	EXPECT_FALSE(memblock_overlaps_region(&memblock.memory, 0x20000, 0x10000));
}

TEST_F(Memblock, TrimmingKeepsWholePagesOnly)
{
	ASSERT_EQ(memblock_add(100, 9000 - 100), 0);      /* -> [4096, 8192) */
	ASSERT_EQ(memblock_add(0x10100, 0x800), 0);       /* no whole page: dropped */
	ASSERT_EQ(memblock_add(0x20000, 0x2000), 0);      /* already whole */
	memblock_trim_memory(4096);
	EXPECT_EQ(regions_of(memblock.memory), (std::vector<Region>{ { 4096, 4096, 0 }, { 0x20000, 0x2000, 0 } }));
	EXPECT_EQ(memblock.memory.total_size, 4096u + 0x2000u);

	SetUp();
	ASSERT_EQ(memblock_add(0x100, 0x800), 0);
	memblock_trim_memory(4096);
	EXPECT_EQ(memblock.memory.cnt, 0u);
}

TEST_F(Memblock, HandOverFreesNaturallyAlignedBlocks)
{
	ASSERT_EQ(memblock_add(3 * 4096, (1030 - 3) * 4096), 0);
	memblock_free_all();
	std::vector<freed_block> want = { { 3, 0 },   { 4, 2 },   { 8, 3 },   { 16, 4 },   { 32, 5 },
		                          { 64, 6 },  { 128, 7 }, { 256, 8 }, { 512, 9 }, { 1024, 2 },
		                          { 1028, 1 } };
	EXPECT_EQ(freed_blocks, want);
	EXPECT_EQ(totalram_added, 1030 - 3);
}

TEST_F(Memblock, HandOverSkipsReservedAndStopsAtTheLowMemoryLimit)
{
	ASSERT_EQ(memblock_add(0, 0x1000000), 0);           /* frames [0, 4096) */
	ASSERT_EQ(memblock_reserve(0x1800, 0x1000), 0);     /* frames 1 and 2, partly */
	low_pfn_limit = 3000;
	memblock_free_all();
	EXPECT_EQ(bootmem_reserved, (std::vector<std::pair<phys_addr_t, phys_addr_t>>{ { 0x1800, 0x2800 } }));
	/* Frame 0 gets order 0 (frame 1 is reserved); then from 3 up to 3000, never past it. */
	ASSERT_FALSE(freed_blocks.empty());
	EXPECT_EQ(freed_blocks[0], (freed_block{ 0, 0 }));
	unsigned long expect_pfn = 3, total = 1;
	for (size_t i = 1; i < freed_blocks.size(); i++) {
		auto &b = freed_blocks[i];
		EXPECT_EQ(b.pfn, expect_pfn);
		EXPECT_EQ(b.pfn % (1UL << b.order), 0u) << "block at " << b.pfn << " not aligned";
		EXPECT_LE(b.order, 10u);
		expect_pfn += 1UL << b.order;
		total += 1UL << b.order;
	}
	EXPECT_EQ(expect_pfn, 3000u);
	EXPECT_EQ((long)total, totalram_added);
}

TEST_F(Memblock, DiscardGivesGrownArraysBack)
{
	ASSERT_EQ(memblock_add(ram_pa(), sizeof(ram)), 0);
	memblock_allow_resize();
	for (int i = 0; i < 129; i++)
		ASSERT_EQ(memblock_reserve(0x10000 + 0x2000 * i, 0x1000), 0);
	phys_addr_t arr = __pa(memblock.reserved.regions);
	freed_blocks.clear();
	memblock_discard();
	/* The 256-entry array (6144 bytes) is two pages, freed one by one. */
	EXPECT_EQ(freed_blocks, (std::vector<freed_block>{ { arr / 4096, 0 }, { arr / 4096 + 1, 0 } }));
	EXPECT_EQ(totalram_added, 2);
}

TEST_F(Memblock, DebugDumpListsBothTypes)
{
	ASSERT_EQ(memblock_add(0x1000, 0x2000), 0);
	ASSERT_EQ(memblock_add(0x8000, 0x2000), 0);
	ASSERT_EQ(memblock_reserve(0x1000, 0x100), 0);
	testing::internal::CaptureStderr();
	memblock_dump_all(); /* silent without the debug option */
	char opt[] = "debug";
	early_memblock(opt);
	memblock_dump_all();
	std::string out = testing::internal::GetCapturedStderr();
	EXPECT_EQ(out.find("MEMBLOCK configuration:"), out.rfind("MEMBLOCK configuration:"));
	EXPECT_NE(out.find(" memory.cnt  = 0x2\n"), std::string::npos) << out;
	EXPECT_NE(out.find(" reserved.cnt  = 0x1\n"), std::string::npos) << out;
	EXPECT_NE(out.find(" memory[0x1]\t["), std::string::npos) << out;
}

/* ---- reserve_mem= ------------------------------------------------------------------------------ */

TEST_F(Memblock, ReserveMemOptionTable)
{
	ASSERT_EQ(memblock_add(ram_pa(), sizeof(ram)), 0);
	auto opt = [](const char *s) {
		std::string copy(s);
		return reserve_mem(copy.data());
	};
	EXPECT_EQ(reserve_mem(nullptr), -EINVAL);
	struct {
		const char *arg;
		int ret;
	} bad[] = {
		{ "", -EINVAL },          { "0:4096:x", -EINVAL },     { "foo:4096:x", -EINVAL },
		{ "16M", -EINVAL },       { "16M:4096", -EINVAL },     { "16M-4096:x", -EINVAL },
		{ "16M:4096:", -EINVAL }, { "16M:4096:  \t", -EINVAL }, { "1M:4096:0123456789abcdef", -EINVAL },
		{ "1M:x:name", -EINVAL },
	};
	for (auto &b : bad)
		EXPECT_EQ(opt(b.arg), b.ret) << b.arg;
	EXPECT_EQ(memblock.reserved.cnt, 0u);

	EXPECT_EQ(opt("16M:4096:ramlog"), 1);
	phys_addr_t start = 0, size = 0;
	ASSERT_EQ(reserve_mem_find_by_name("ramlog", &start, &size), 1);
	EXPECT_EQ(size, 16u << 20);
	EXPECT_EQ(start % 4096, 0u);
	EXPECT_TRUE(memblock_is_region_reserved(start, size));
	EXPECT_EQ(opt("16M:4096:ramlog"), -EBUSY);
	EXPECT_EQ(reserve_mem_find_by_name("ramlo", &start, &size), 0);

	/* A tiny alignment is raised to a cache line; a 15-character name is the longest. */
	EXPECT_EQ(opt("100:1:0123456789abcde"), 1);
	ASSERT_EQ(reserve_mem_find_by_name("0123456789abcde", &start, &size), 1);
	EXPECT_EQ(start % 64, 0u);
	/* Too big for the memory there is. */
	EXPECT_EQ(opt("1G:4096:huge"), -ENOMEM);
	for (int i = 2; i < 8; i++)
		EXPECT_EQ(opt(("4K:4K:n" + std::to_string(i)).c_str()), 1) << i;
	EXPECT_EQ(opt("4K:4K:ninth"), -EBUSY);
	EXPECT_EQ(opt("garbage"), -EBUSY); /* a full table is reported before parsing */
}

} // namespace
