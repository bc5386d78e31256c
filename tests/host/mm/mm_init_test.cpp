// Zone layout at boot over a simulated machine: zone ranges, the movable zone that "kernelcore=" and
// "movablecore=" (or "kernelcore=mirror") carve out, holes in the memory map, zone contiguity, and
// the sizing of boot-time hash tables. The boot allocator's lists are the test's own: memory ranges
// (with their mirror flag) and, separately, the free boot memory that hash tables are sized from.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <zorvo/errno.h>
#include <zorvo/large_hash.h>
#include <zorvo/memblock.h>
#include <zorvo/mm.h>
#include <zorvo/panic.h>
#include <zorvo/percpu.h>
#include <zorvo/slab.h>
#include <zorvo/vmalloc.h>
#include "../../../mm/internal.h"

extern "C" {
int cmdline_parse_kernelcore(char *p);
int cmdline_parse_movablecore(char *p);
extern unsigned int zorvo_host_warn_count;

/* The boot allocator, as far as zone set-up reads it. */
struct memblock memblock;
static std::vector<struct memblock_region> mem_regions;
static std::vector<std::pair<phys_addr_t, phys_addr_t>> free_ranges;
static bool system_has_mirror;
/* Boot allocations larger than this fail (0: none fail). */
static unsigned long fail_alloc_above;

void __next_mem_pfn_range(int *idx, int, unsigned long *out_start, unsigned long *out_end, int *out_nid)
{
	while (++*idx < (int)mem_regions.size()) {
		unsigned long s = memblock_region_memory_base_pfn(&mem_regions[(size_t)*idx]);
		unsigned long e = memblock_region_memory_end_pfn(&mem_regions[(size_t)*idx]);
		if (s >= e)
			continue;
		*out_start = s;
		*out_end = e;
		if (out_nid)
			*out_nid = 0;
		return;
	}
	*idx = -1;
}

void __next_mem_range(u64 *idx, int, enum memblock_flags, struct memblock_type *, struct memblock_type *,
                      phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid)
{
	if (*idx >= free_ranges.size()) {
		*idx = ~0ULL;
		return;
	}
	*out_start = free_ranges[*idx].first;
	*out_end = free_ranges[*idx].second;
	if (out_nid)
		*out_nid = 0;
	++*idx;
}

phys_addr_t memblock_start_of_DRAM(void) { return mem_regions.empty() ? 0 : mem_regions[0].base; }
bool memblock_has_mirror(void) { return system_has_mirror; }
void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t, phys_addr_t, int)
{
	if (fail_alloc_above && size > fail_alloc_above)
		return nullptr;
	phys_addr_t a = align < 16 ? 16 : align;
	return aligned_alloc(a, (size + a - 1) / a * a);
}
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min, phys_addr_t max, int nid)
{
	void *p = memblock_alloc_try_nid_raw(size, align, min, max, nid);
	if (p)
		memset(p, 0, size);
	return p;
}
void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min, phys_addr_t max, int nid)
{
	return memblock_alloc_try_nid_raw(size, align, min, max, nid);
}

/* The rest of the memory core's start-up, which these tests do not reach. */
void mem_init(void) {}
void kmem_cache_init(void) {}
void vmalloc_init(void) {}
void pti_init(void) {}
void *vmalloc_huge_noprof(unsigned long, gfp_t) { return nullptr; }
struct vm_struct *find_vm_area(const void *) { return nullptr; }
char _stext[1], _etext[1], __start_rodata[1], __end_rodata[1], _sdata[1], _edata[1];
char __init_begin[1], __init_end[1], __bss_start[1], __bss_stop[1];
void add_taint(unsigned int, enum lockdep_ok) {}
void dump_stack(void) {}
bool slab_is_available(void) { return false; }
/* Per-CPU records and node-local slab memory come after zone set-up: never reached here. */
void __percpu *pcpu_alloc_noprof(size_t, size_t, bool, gfp_t) { abort(); }
void free_percpu(void __percpu *) { abort(); }
void *__kmalloc_node_noprof(size_t, kmem_buckets *, gfp_t, int) { abort(); }
}

namespace {

constexpr unsigned long MiB = 256; /* pages */

/* The log as a console shows it: without the level and continuation markers. */
std::string console_text(const std::string &raw)
{
	std::string out;
	for (size_t i = 0; i < raw.size(); i++) {
		if (raw[i] == '\001' && i + 1 < raw.size())
			i++;
		else
			out += raw[i];
	}
	return out;
}

struct Range {
	unsigned long start, end; /* pfns */
	bool mirror;
};

/* A node with these memory ranges, zone limits and options, laid out by free_area_init. */
struct ZoneInit : ::testing::Test {
	std::vector<struct mem_section *> roots;
	std::vector<struct mem_section> root0;
	std::vector<std::vector<struct page>> maps;
	std::vector<struct mem_section_usage> usages = std::vector<struct mem_section_usage>(SECTIONS_PER_ROOT);
	std::string log;

	void SetUp() override
	{
		roots.assign(NR_SECTION_ROOTS, nullptr);
		root0.assign(SECTIONS_PER_ROOT, {});
		roots[0] = root0.data();
		mem_section = roots.data();
		system_has_mirror = false;
		mirrored_kernelcore = false;
		fail_alloc_above = 0;
		set_options("0", "0");
	}

	void TearDown() override
	{
		memset(&contig_page_data, 0, sizeof(contig_page_data));
		mem_section = nullptr;
	}

	static void set_options(const char *kernelcore, const char *movablecore)
	{
		std::string k = kernelcore, m = movablecore;
		ASSERT_EQ(cmdline_parse_kernelcore(k.data()), 0);
		ASSERT_EQ(cmdline_parse_movablecore(m.data()), 0);
	}

	/* Memory map for every section holding memory; free boot memory is all of memory by default. */
	void layout(const std::vector<Range> &ranges, unsigned long dma, unsigned long dma32, unsigned long normal,
	            long free_pages = -1)
	{
		mem_regions.clear();
		free_ranges.clear();
		for (auto &r : ranges) {
			mem_regions.push_back({r.start << PAGE_SHIFT, (r.end - r.start) << PAGE_SHIFT,
			                       r.mirror ? MEMBLOCK_MIRROR : MEMBLOCK_NONE});
			free_ranges.push_back({r.start << PAGE_SHIFT, r.end << PAGE_SHIFT});
			for (unsigned long sec = r.start / PAGES_PER_SECTION; sec <= (r.end - 1) / PAGES_PER_SECTION; sec++) {
				ASSERT_LT(sec, SECTIONS_PER_ROOT);
				if (root0[sec].section_mem_map & SECTION_HAS_MEM_MAP)
					continue;
				maps.emplace_back(PAGES_PER_SECTION);
				sparse_init_one_section(sec, maps.back().data(), &usages[sec]);
			}
		}
		if (free_pages >= 0)
			free_ranges = {{0, (phys_addr_t)free_pages << PAGE_SHIFT}};
		memblock.memory.regions = mem_regions.data();
		memblock.memory.cnt = mem_regions.size();
		memset(&contig_page_data, 0, sizeof(contig_page_data));
		unsigned long max_zone_pfn[MAX_NR_ZONES] = {dma, dma32, normal, 0};
		testing::internal::CaptureStderr();
		free_area_init(max_zone_pfn);
		log = console_text(testing::internal::GetCapturedStderr());
	}

	struct zone *zone(int idx) { return &contig_page_data.node_zones[idx]; }
	bool has_line(const std::string &line) const { return log.find(line + "\n") != std::string::npos; }
};

/*
 * A small PC: the firmware holes at frame 0 and 0x9f-0x100, 256 MiB, a gap of two memory sections
 * without descriptors, then 256 MiB more. DMA32 ends (and Normal starts) in the gap.
 */
const std::vector<Range> kPc = {{1, 0x9f, false}, {0x100, 0x10000, false}, {0x20000, 0x30000, false}};
constexpr unsigned long kPcPages = 0x9e + 0xff00 + 0x10000;

struct MovableCase {
	const char *kernelcore, *movablecore;
	unsigned long movable_start; /* 0: no movable zone */
	int source;                  /* the zone it borrows from; DMA32 means Normal is left empty */
};

TEST_F(ZoneInit, MovableZoneStartFromKernelcoreAndMovablecore)
{
	const MovableCase cases[] = {
		/* No option: no movable zone. */
		{"0", "0", 0, ZONE_NORMAL},
		/* 25% is less than the memory below Normal: the movable zone takes all of Normal's memory. */
		{"25%", "0", 0x20000, ZONE_NORMAL},
		/* 320 MiB: 65,438 pages below Normal, 16,482 in Normal, rounded up to a pageblock. */
		{"320M", "0", 0x24400, ZONE_NORMAL},
		/* movablecore=100M is exactly 25 pageblocks, taken from the top. */
		{"0", "100M", 0x30000 - 100 * MiB, ZONE_NORMAL},
		/* Both: movablecore 10% rounds up to 13 pageblocks and wins over the smaller kernelcore. */
		{"20%", "10%", 0x30000 - 13 * 1024, ZONE_NORMAL},
		/* movablecore above all memory leaves the kernel nothing to claim: no movable zone. */
		{"0", "1G", 0, ZONE_NORMAL},
		/* kernelcore at or above all memory: no movable zone. */
		{"1G", "0", 0, ZONE_NORMAL},
		{"100%", "0", 0, ZONE_NORMAL},
		/* Normal empty: DMA32 lends the pages; what lies below DMA32 counts as kernel memory. */
		{"64M", "0", 0x4400, ZONE_DMA32},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string("kernelcore=") + c.kernelcore + " movablecore=" + c.movablecore);
		set_options(c.kernelcore, c.movablecore);
		layout(kPc, 0x1000, c.source == ZONE_DMA32 ? 0x30000 : 0x18000, 0x30000);

		char node_line[64];
		snprintf(node_line, sizeof(node_line), "  Node 0: %#018lx", c.movable_start << PAGE_SHIFT);
		EXPECT_TRUE(log.find("Movable zone start for each node\n") != std::string::npos);
		EXPECT_EQ(log.find("  Node 0:") != std::string::npos, c.movable_start != 0) << log;
		if (c.movable_start) {
			EXPECT_TRUE(log.find(node_line) != std::string::npos) << log;
			/* The movable zone runs to the node's end; the zone it borrows from stops at its start. */
			EXPECT_EQ(zone(ZONE_MOVABLE)->zone_start_pfn, c.movable_start);
			EXPECT_EQ(zone_end_pfn(zone(ZONE_MOVABLE)), 0x30000UL);
			EXPECT_EQ(zone_end_pfn(zone(c.source)), c.movable_start);
		} else {
			EXPECT_EQ(zone(ZONE_MOVABLE)->spanned_pages, 0UL);
			EXPECT_EQ(zone_end_pfn(zone(c.source)), 0x30000UL);
		}
		TearDown();
		SetUp();
	}
}

/* Zone extents and page counts with a movable zone inside Normal, and its pages' zone links. */
TEST_F(ZoneInit, MovableZoneSplitsNormal)
{
	set_options("320M", "0");
	layout(kPc, 0x1000, 0x18000, 0x30000);
	struct {
		int idx;
		unsigned long start, spanned, present;
	} want[] = {
		{ZONE_DMA, 1, 0xfff, 0x9e + 0xf00},
		{ZONE_DMA32, 0x1000, 0x17000, 0xf000},
		{ZONE_NORMAL, 0x18000, 0x24400 - 0x18000, 0x4400},
		{ZONE_MOVABLE, 0x24400, 0x30000 - 0x24400, 0x30000 - 0x24400},
	};
	for (auto &w : want) {
		SCOPED_TRACE(zone_names[w.idx]);
		EXPECT_EQ(zone(w.idx)->zone_start_pfn, w.start);
		EXPECT_EQ(zone(w.idx)->spanned_pages, w.spanned);
		EXPECT_EQ(zone(w.idx)->present_pages, w.present);
		EXPECT_EQ(zone_managed_pages(zone(w.idx)), w.present);
	}
	EXPECT_EQ(contig_page_data.node_present_pages, kPcPages);
	EXPECT_EQ(contig_page_data.nr_zones, 4);
	/* Every descriptor says which zone it belongs to, on both sides of the boundary. */
	EXPECT_EQ(page_zonenum(pfn_to_page(0x243ff)), ZONE_NORMAL);
	EXPECT_EQ(page_zonenum(pfn_to_page(0x24400)), ZONE_MOVABLE);
	EXPECT_EQ(page_zonenum(pfn_to_page(0x2ffff)), ZONE_MOVABLE);
	EXPECT_FALSE(PageReserved(pfn_to_page(0x24400)));
	/* Every pageblock the map was laid over starts movable, in its own section's usage record. */
	for (unsigned long pfn : {0x1000UL, 0xfc00UL, 0x20000UL, 0x24400UL, 0x2fc00UL}) {
		unsigned long sec = pfn >> PFN_SECTION_SHIFT, word = (pfn & (PAGES_PER_SECTION - 1)) >> 14;
		EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(pfn + 5)), MIGRATE_MOVABLE) << std::hex << pfn;
		EXPECT_EQ((usages[sec].pageblock_flags[word] >> ((pfn >> 10) % 16 * 4)) & 7, (unsigned long)MIGRATE_MOVABLE)
			<< std::hex << pfn;
	}

	/* The fallback list puts the movable zone first; ordinary requests never reach it. */
	build_zonelists(&contig_page_data);
	struct zoneref *z = contig_page_data.node_zonelists[0]._zonerefs;
	EXPECT_EQ(z[0].zone_idx, ZONE_MOVABLE);
	EXPECT_EQ(z[1].zone_idx, ZONE_NORMAL);
	EXPECT_EQ(gfp_zone(GFP_HIGHUSER_MOVABLE), ZONE_MOVABLE);
	EXPECT_LT(gfp_zone(GFP_KERNEL), ZONE_MOVABLE);
	EXPECT_LT(gfp_zone(GFP_USER | __GFP_MOVABLE), ZONE_MOVABLE);
}

TEST_F(ZoneInit, OptionsWithoutValueOrAbove100Percent)
{
	EXPECT_EQ(cmdline_parse_kernelcore(nullptr), -EINVAL);
	EXPECT_EQ(cmdline_parse_movablecore(nullptr), -EINVAL);

	/* Warned about and kept: with kernelcore above all memory there is no movable zone. */
	unsigned int warns = zorvo_host_warn_count;
	set_options("150%", "0");
	EXPECT_EQ(zorvo_host_warn_count, warns + 1);
	layout(kPc, 0x1000, 0x18000, 0x30000);
	EXPECT_FALSE(populated_zone(zone(ZONE_MOVABLE)));
	EXPECT_EQ(zone(ZONE_NORMAL)->present_pages, 0x10000UL);

	/* movablecore above 100% is capped at all of memory: again no movable zone. */
	TearDown();
	SetUp();
	set_options("0", "250%");
	layout(kPc, 0x1000, 0x18000, 0x30000);
	EXPECT_FALSE(populated_zone(zone(ZONE_MOVABLE)));
}

/*
 * kernelcore=mirror: unmirrored memory above 4 GiB goes to the movable zone, which overlaps Normal;
 * mirrored memory stays with Normal. Memory at 4 GiB is two sections, mirrored then not, then one
 * more mirrored section above them.
 */
TEST_F(ZoneInit, MirrorKeepsMirroredMemoryInNormal)
{
	const unsigned long g4 = 0x100000;
	const std::vector<Range> ranges = {{1, 0x8000, true},
	                                   {g4, g4 + 0x8000, true},
	                                   {g4 + 0x8000, g4 + 0x10000, false},
	                                   {g4 + 0x10000, g4 + 0x18000, true}};
	char mirror[] = "mirror";
	ASSERT_EQ(cmdline_parse_kernelcore(mirror), 0);
	system_has_mirror = true;
	layout(ranges, 0x1000, g4, g4 + 0x18000);

	EXPECT_TRUE(has_line("  Node 0: 0x0000000108000000")) << log;
	EXPECT_EQ(log.find("unmirrored kernel memory"), std::string::npos);
	EXPECT_EQ(zone(ZONE_NORMAL)->zone_start_pfn, g4);
	EXPECT_EQ(zone(ZONE_NORMAL)->spanned_pages, 0x18000UL);
	EXPECT_EQ(zone(ZONE_NORMAL)->present_pages, 0x10000UL);
	EXPECT_EQ(zone(ZONE_MOVABLE)->zone_start_pfn, g4 + 0x8000);
	EXPECT_EQ(zone(ZONE_MOVABLE)->spanned_pages, 0x10000UL);
	EXPECT_EQ(zone(ZONE_MOVABLE)->present_pages, 0x8000UL);
	struct {
		unsigned long pfn;
		int zone;
	} pages[] = {{g4, ZONE_NORMAL},
	             {g4 + 0x7fff, ZONE_NORMAL},
	             {g4 + 0x8000, ZONE_MOVABLE},
	             {g4 + 0xffff, ZONE_MOVABLE},
	             {g4 + 0x10000, ZONE_NORMAL},
	             {g4 + 0x17fff, ZONE_NORMAL}};
	for (auto &p : pages)
		EXPECT_EQ(page_zonenum(pfn_to_page(p.pfn)), p.zone) << std::hex << p.pfn;
	/* Each span holds the other zone's pages: compaction may not treat either as one block. */
	for (int idx : {ZONE_NORMAL, ZONE_MOVABLE}) {
		zone(idx)->contiguous = true;
		set_zone_contiguous(zone(idx));
		EXPECT_FALSE(zone(idx)->contiguous) << zone_names[idx];
	}
}

TEST_F(ZoneInit, MirrorWarnings)
{
	char mirror[] = "mirror";

	/* Without mirrored memory the option is ignored. */
	ASSERT_EQ(cmdline_parse_kernelcore(mirror), 0);
	layout({{1, 0x8000, false}, {0x100000, 0x108000, false}}, 0x1000, 0x100000, 0x108000);
	EXPECT_TRUE(has_line("The system has no mirror memory, ignore kernelcore=mirror.")) << log;
	EXPECT_FALSE(populated_zone(zone(ZONE_MOVABLE)));
	EXPECT_EQ(zone(ZONE_NORMAL)->present_pages, 0x8000UL);

	/* Unmirrored memory below 4 GiB is reported: the kernel will run from it. */
	TearDown();
	SetUp();
	ASSERT_EQ(cmdline_parse_kernelcore(mirror), 0);
	system_has_mirror = true;
	layout({{1, 0x8000, false}, {0x100000, 0x108000, true}, {0x108000, 0x110000, false}}, 0x1000, 0x100000,
	       0x110000);
	EXPECT_TRUE(has_line("This configuration results in unmirrored kernel memory.")) << log;
	EXPECT_TRUE(has_line("  Node 0: 0x0000000108000000")) << log;
}

/* Zone ranges as printed, and a machine whose memory ends below 4 GiB has an empty Normal zone. */
TEST_F(ZoneInit, ZoneRangesPrinted)
{
	layout({{1, 0x9f, false}, {0x100, 0x20000, false}}, 0x1000, 0x20000, 0x20000);
	EXPECT_TRUE(has_line("  DMA      [mem 0x0000000000001000-0x0000000000ffffff]")) << log;
	EXPECT_TRUE(has_line("  DMA32    [mem 0x0000000001000000-0x000000001fffffff]")) << log;
	EXPECT_TRUE(has_line("  Normal   empty")) << log;
	EXPECT_TRUE(has_line("Initmem setup node 0 [mem 0x0000000000001000-0x000000001fffffff]")) << log;
	EXPECT_TRUE(has_line("  node   0: [mem 0x0000000000100000-0x000000001fffffff]")) << log;
	EXPECT_EQ(log.find("  Node 0:"), std::string::npos);
	EXPECT_EQ(contig_page_data.nr_zones, 2);
}

/* A hole inside a zone: its descriptors exist, are reserved and belong to the zone after it. */
TEST_F(ZoneInit, HoleInsideZoneIsReservedAndCounted)
{
	layout({{0x1000, 0x2000, false}, {0x2000 + 200, 0x8000, false}}, 0x1000, 0x8000, 0x8000);
	EXPECT_TRUE(has_line("On node 0, zone DMA32: 200 pages in unavailable ranges")) << log;
	for (unsigned long pfn : {0x2000UL, 0x2000UL + 199}) {
		EXPECT_TRUE(PageReserved(pfn_to_page(pfn)));
		EXPECT_EQ(page_zonenum(pfn_to_page(pfn)), ZONE_DMA32);
	}
	EXPECT_FALSE(PageReserved(pfn_to_page(0x2000 + 200)));
	EXPECT_EQ(zone(ZONE_DMA32)->spanned_pages - zone(ZONE_DMA32)->present_pages, 200UL);
	/* So is the memory-less start of the section, counted with the zone of the first memory. */
	EXPECT_TRUE(has_line("On node 0, zone DMA32: 4096 pages in unavailable ranges")) << log;
	EXPECT_TRUE(PageReserved(pfn_to_page(0)));
	EXPECT_EQ(page_zonenum(pfn_to_page(0xfff)), ZONE_DMA32);
}

/*
 * Contiguity: holes inside pageblocks (the firmware's, above) do not break a zone; a span that
 * crosses a memory section without descriptors does.
 */
TEST_F(ZoneInit, ContiguousDespiteHolesUnlessMapMissing)
{
	layout(kPc, 0x1000, 0x18000, 0x30000);
	ASSERT_NE(zone(ZONE_DMA)->spanned_pages, zone(ZONE_DMA)->present_pages);
	struct {
		int idx;
		bool contiguous;
	} want[] = {{ZONE_DMA, true}, {ZONE_DMA32, false}, {ZONE_NORMAL, false}};
	for (auto &w : want) {
		zone(w.idx)->contiguous = !w.contiguous;
		set_zone_contiguous(zone(w.idx));
		EXPECT_EQ(zone(w.idx)->contiguous, w.contiguous) << zone_names[w.idx];
	}

	/* A zone whose ends are not pageblock-aligned is still one block when fully mapped. */
	TearDown();
	SetUp();
	layout({{0x100, 0x10000, false}}, 0x1100, 0x10000, 0x10000);
	for (int idx : {ZONE_DMA, ZONE_DMA32}) {
		set_zone_contiguous(zone(idx));
		EXPECT_TRUE(zone(idx)->contiguous) << zone_names[idx];
	}
	EXPECT_EQ(__pageblock_pfn_to_page(0x1000, 0x1400, zone(ZONE_DMA32)), nullptr)
		<< "a block starting in another zone";
	EXPECT_EQ(__pageblock_pfn_to_page(0x1100, 0x1400, zone(ZONE_DMA32)), pfn_to_page(0x1100));
}

/* ---- Large hash tables ---- */

struct HashCase {
	const char *what;
	unsigned long free_pages, bucketsize, numentries;
	int scale;
	unsigned long low, high;
	unsigned int shift;
};

TEST_F(ZoneInit, HashTableSizing)
{
	const HashCase cases[] = {
		/* One bucket per 16 KiB of 2 GiB. */
		{"2G scale 14", 2UL << 18, 8, 0, 14, 0, 0, 17},
		{"high limit", 2UL << 18, 8, 0, 14, 0, 4096, 12},
		/* A requested count is rounded up to a power of two. */
		{"1000 entries", 2UL << 18, 8, 1000, 0, 0, 0, 10},
		/* The low limit raises the count; the shift is its floor log2. */
		{"low limit", 2UL << 18, 8, 1000, 0, 5000, 0, 12},
		/* At least a page of buckets. */
		{"tiny memory", 256, 64, 0, 20, 0, 0, 6},
		/* Unbounded tables take at most 1/16 of memory: 1 MiB / 16 / 64 = 1024 buckets. */
		{"capped at 1/16", 256, 64, 0, 6, 0, 0, 10},
		/* Above 64 GiB the scale grows by one per fourfold: 256 GiB at scale 14 counts as 15. */
		{"256G adapts", 1UL << 26, 8, 0, 14, 0, 0, 23},
		{"256G with a limit", 1UL << 26, 8, 0, 14, 0, 1UL << 30, 24},
		/* A bucket bigger than a page on a machine with no free memory still gets one entry. */
		{"bucket over a page", 0, 8192, 0, 14, 0, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		/* Free boot memory is counted when the node is set up. */
		layout({{0x100, 0x8000, false}}, 0x1000, 0x8000, 0x8000, (long)c.free_pages);

		unsigned int shift = ~0u, mask = 0;
		testing::internal::CaptureStderr();
		void *table = alloc_large_system_hash("Test", c.bucketsize, c.numentries, c.scale, HASH_EARLY, &shift, &mask,
		                                      c.low, c.high);
		std::string out = console_text(testing::internal::GetCapturedStderr());
		ASSERT_NE(table, nullptr);
		EXPECT_EQ(shift, c.shift);
		EXPECT_EQ(mask, (1u << c.shift) - 1);
		unsigned long size = c.bucketsize << c.shift;
		unsigned int order = size <= PAGE_SIZE ? 0 : 64 - __builtin_clzl((size - 1) >> PAGE_SHIFT);
		char line[128];
		snprintf(line, sizeof(line), "Test hash table entries: %lu (order: %u, %lu bytes, linear)\n", 1UL << c.shift,
		         order, size);
		EXPECT_EQ(out, line);
		free(table);
		TearDown();
		SetUp();
	}
}

TEST_F(ZoneInit, HashTableZeroedAndShrunkWhenMemoryIsShort)
{
	layout({{0x100, 0x8000, false}}, 0x1000, 0x8000, 0x8000);
	unsigned int shift;
	/* 2^16 buckets of 8 bytes do not fit; halving until 64 KiB does. */
	fail_alloc_above = 64 << 10;
	testing::internal::CaptureStderr();
	auto *table = (unsigned long *)alloc_large_system_hash("Short", 8, 1UL << 16, 0, HASH_EARLY | HASH_ZERO, &shift,
	                                                       nullptr, 0, 0);
	std::string out = console_text(testing::internal::GetCapturedStderr());
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(shift, 13u);
	EXPECT_EQ(out, "Short hash table entries: 8192 (order: 4, 65536 bytes, linear)\n");
	bool zero = true;
	for (unsigned long i = 0; i < 8192; i++)
		zero &= table[i] == 0;
	EXPECT_TRUE(zero);
	free(table);
	fail_alloc_above = 0;
}

TEST_F(ZoneInit, HashTableThatCannotBeAllocatedPanics)
{
	layout({{0x100, 0x8000, false}}, 0x1000, 0x8000, 0x8000);
	fail_alloc_above = 1;
	EXPECT_DEATH(alloc_large_system_hash("Doomed", 8, 1UL << 16, 0, HASH_EARLY, nullptr, nullptr, 0, 0),
	             "Failed to allocate Doomed hash table");
	fail_alloc_above = 0;
}

} // namespace
