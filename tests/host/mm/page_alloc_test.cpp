// The buddy allocator and its per-CPU lists over a simulated zone: a memory map in the test's heap,
// released into the free lists the way boot memory is, then allocated and freed.
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>
#include <zorvo/mm.h>
#include <zorvo/panic.h>
#include <zorvo/vmstat.h>
#include "../../../mm/internal.h"

/* The boot allocator's memory ranges, as the sectioned map sees them. */
static std::vector<std::pair<unsigned long, unsigned long>> test_ranges;
extern "C" void __next_mem_pfn_range(int *idx, int, unsigned long *out_start, unsigned long *out_end,
                                     int *out_nid)
{
	if (++*idx >= (int)test_ranges.size()) {
		*idx = -1;
		return;
	}
	*out_start = test_ranges[(size_t)*idx].first;
	*out_end = test_ranges[(size_t)*idx].second;
	if (out_nid)
		*out_nid = 0;
}

/* What a bad-page report leaves behind. */
static unsigned int taints_added;
extern "C" void add_taint(unsigned int flag, enum lockdep_ok)
{
	if (flag == TAINT_BAD_PAGE)
		taints_added++;
}
extern "C" void dump_stack(void) {}

namespace {

TEST(SparseMap, PresentSectionsGetMapsAndHolesDoNot)
{
	mem_section = nullptr;
	test_ranges = {{0x100, 0x7000}, {3 * PAGES_PER_SECTION + 5, 4 * PAGES_PER_SECTION + 10}};
	sparse_init();
	struct {
		unsigned long pfn;
		bool valid;
	} cases[] = {{0, true}, {PAGES_PER_SECTION - 1, true}, {PAGES_PER_SECTION, false},
	             {3 * PAGES_PER_SECTION - 1, false}, {3 * PAGES_PER_SECTION, true},
	             {5 * PAGES_PER_SECTION - 1, true}, {5 * PAGES_PER_SECTION, false},
	             {NR_MEM_SECTIONS * PAGES_PER_SECTION, false}};
	for (auto &c : cases) {
		EXPECT_EQ(pfn_valid(c.pfn), c.valid) << c.pfn;
		if (!c.valid)
			continue;
		struct page *p = pfn_to_page(c.pfn);
		p->flags = (c.pfn >> PFN_SECTION_SHIFT) << SECTIONS_PGSHIFT;
		EXPECT_EQ(page_to_pfn(p), c.pfn);
	}
	/* Descriptors of neighbouring frames are neighbours within a section. */
	EXPECT_EQ(pfn_to_page(3 * PAGES_PER_SECTION + 7), pfn_to_page(3 * PAGES_PER_SECTION) + 7);
	EXPECT_EQ(next_present_section_nr(0), 3);
	EXPECT_EQ(next_present_section_nr(3), 4);
	EXPECT_EQ(next_present_section_nr(4), -1);
	/* The first present section's map and usage record start the node's single allocations. */
	struct mem_section *ms0 = __nr_to_section(0);
	free(pfn_to_page(0));
	free(ms0->usage);
	free(mem_section[0]);
	free(mem_section);
	mem_section = nullptr;
}

/* A zone that does not start on a block boundary and has a hole, so merges meet both edges. */
constexpr unsigned long kStart = 1000;
constexpr unsigned long kEnd = 9000;
constexpr unsigned long kHoleStart = 5000, kHoleEnd = 5003;

struct SimZone : ::testing::Test {
	struct zone *zone = &contig_page_data.node_zones[ZONE_NORMAL];
	std::vector<struct page> map;
	std::vector<unsigned char> blocks;
	std::vector<struct mem_section *> roots;
	std::vector<struct mem_section> root0;
	struct mem_section_usage usage = {};
	unsigned long managed = 0;

	void SetUp() override
	{
		memset(&contig_page_data, 0, sizeof(contig_page_data));
		memset(vm_zone_stat, 0, sizeof(long) * NR_VM_ZONE_STAT_ITEMS);
		/* One memory section (frames 0..32767) holds the whole simulated zone. */
		map.assign(PAGES_PER_SECTION, {});
		roots.assign(NR_SECTION_ROOTS, nullptr);
		root0.assign(SECTIONS_PER_ROOT, {});
		roots[0] = root0.data();
		mem_section = roots.data();
		sparse_init_one_section(0, map.data(), &usage);
		blocks.assign(16, MIGRATE_MOVABLE);
		for (auto &z : contig_page_data.node_zones) {
			z.zone_pgdat = &contig_page_data;
			zone_pcp_init(&z);
		}
		zone->spanned_pages = kEnd - kStart;
		zone->present_pages = zone->spanned_pages - (kHoleEnd - kHoleStart);
		zone->pageblock_flags = blocks.data();
		spin_lock_init(&zone->lock);
		init_currently_empty_zone(zone, kStart, zone->spanned_pages);
		for (unsigned long pfn = 0; pfn < map.size(); pfn++) {
			struct page *p = pfn_to_page(pfn);
			p->flags = (unsigned long)ZONE_NORMAL << ZONES_PGSHIFT; /* section 0 */
			p->_refcount = 1;
			p->page_type = PAGE_TYPE_NONE;
			INIT_LIST_HEAD(&p->lru);
		}
		build_zonelists(&contig_page_data);
		pageset_init(&boot_pageset);
		release(kStart, kHoleStart);
		release(kHoleEnd, kEnd);
	}

	/* Hands [s, e) over in naturally aligned blocks, as boot memory is. */
	void release(unsigned long s, unsigned long e)
	{
		for (unsigned long pfn = s; pfn < e;) {
			unsigned int order = std::min((unsigned int)__builtin_ctzl(pfn), (unsigned int)MAX_PAGE_ORDER);
			while (pfn + (1UL << order) > e)
				order--;
			struct page *p = pfn_to_page(pfn);
			for (unsigned long i = 0; i < (1UL << order); i++)
				set_page_count(p + i, 0);
			zone->managed_pages += 1L << order;
			managed += 1UL << order;
			__free_pages_ok(p, order, FPI_TO_TAIL);
			pfn += 1UL << order;
		}
	}

	unsigned long pcp_count() const
	{
		return zone->per_cpu_pageset == &boot_pageset ? 0 : (unsigned long)zone->per_cpu_pageset->count;
	}

	/* Free-list invariants: counts agree and no two free buddies were left unmerged. */
	void check_lists()
	{
		unsigned long pages = 0;
		std::set<unsigned long> heads;
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
			unsigned long n = 0;
			for (auto &list : zone->free_area[order].free_list) {
				struct page *p;
				list_for_each_entry(p, &list, lru) {
					ASSERT_TRUE(PageBuddy(p));
					ASSERT_EQ(buddy_order(p), order);
					unsigned long pfn = page_to_pfn(p);
					ASSERT_EQ(pfn & ((1UL << order) - 1), 0UL) << "misaligned block";
					ASSERT_TRUE(pfn >= kStart && pfn + (1UL << order) <= kEnd);
					heads.insert(pfn | ((unsigned long)order << 56));
					n++;
				}
			}
			ASSERT_EQ(n, zone->free_area[order].nr_free);
			pages += n << order;
		}
		for (unsigned long h : heads) {
			unsigned long order = h >> 56, pfn = h & ((1UL << 56) - 1);
			if (order < MAX_PAGE_ORDER)
				ASSERT_FALSE(heads.count((pfn ^ (1UL << order)) | (order << 56)))
					<< "unmerged buddies at pfn " << pfn << " order " << order;
		}
		ASSERT_EQ(pages, zone_page_state(zone, NR_FREE_PAGES));
		ASSERT_EQ(global_zone_page_state(NR_FREE_PAGES), zone_page_state(zone, NR_FREE_PAGES));
	}

	std::vector<unsigned long> free_counts() const
	{
		std::vector<unsigned long> v;
		for (auto &a : zone->free_area)
			v.push_back(a.nr_free);
		return v;
	}

	void enable_pcp(int high, int batch)
	{
		setup_zone_pageset(zone);
		zone->per_cpu_pageset->high = high;
		zone->per_cpu_pageset->batch = batch;
	}
};

TEST_F(SimZone, ReleaseBuildsMaximalBlocks)
{
	EXPECT_EQ(pfn_to_page(kStart), &map[kStart]);
	EXPECT_EQ(page_to_pfn(&map[kEnd - 1]), kEnd - 1);
	EXPECT_TRUE(pfn_valid(PAGES_PER_SECTION - 1));
	EXPECT_FALSE(pfn_valid(PAGES_PER_SECTION)) << "section 1 has no memory map";
	check_lists();
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
	EXPECT_EQ(managed, kEnd - kStart - (kHoleEnd - kHoleStart));
	/* 1024..8191 holds full order-10 blocks except where the hole cuts one. */
	EXPECT_GE(zone->free_area[MAX_PAGE_ORDER].nr_free, 5UL);
}

TEST_F(SimZone, EveryOrderAllocatesAlignedAndFreesBackToTheSameLists)
{
	auto before = free_counts();
	std::vector<std::pair<struct page *, unsigned int>> got;
	for (unsigned int order = 0; order <= MAX_PAGE_ORDER; order++) {
		struct page *p = alloc_pages(GFP_KERNEL, order);
		ASSERT_NE(p, nullptr) << "order " << order;
		EXPECT_EQ(page_to_pfn(p) & ((1UL << order) - 1), 0UL);
		EXPECT_EQ(page_ref_count(p), 1);
		EXPECT_FALSE(PageBuddy(p));
		got.push_back({p, order});
		check_lists();
	}
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_PAGE_ORDER + 1), nullptr);
	for (auto [p, order] : got)
		__free_pages(p, order);
	check_lists();
	EXPECT_EQ(free_counts(), before);
}

TEST_F(SimZone, RandomSequencesBalanceWithPerCpuLists)
{
	const int sizes[][2] = {{0, 1}, {6, 3}, {64, 31}};
	for (auto [high, batch] : sizes) {
		SCOPED_TRACE(high);
		enable_pcp(high, batch);
		std::mt19937 rng(1234u + (unsigned)high);
		std::vector<std::pair<struct page *, unsigned int>> live;
		std::vector<bool> owned(map.size());
		unsigned long allocated = 0;
		for (int step = 0; step < 4000; step++) {
			if (live.empty() || rng() % 3) {
				unsigned int order = rng() % 5 == 0 ? rng() % 7 : rng() % 2;
				struct page *p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, order);
				if (!p)
					continue;
				unsigned long pfn = page_to_pfn(p);
				for (unsigned long i = 0; i < (1UL << order); i++) {
					ASSERT_FALSE(owned[pfn + i]) << "pfn handed out twice: " << pfn + i;
					ASSERT_FALSE(pfn + i >= kHoleStart && pfn + i < kHoleEnd) << "hole handed out";
					owned[pfn + i] = true;
				}
				live.push_back({p, order});
				allocated += 1UL << order;
			} else {
				size_t k = rng() % live.size();
				auto [p, order] = live[k];
				live[k] = live.back();
				live.pop_back();
				for (unsigned long i = 0; i < (1UL << order); i++)
					owned[page_to_pfn(p) + i] = false;
				__free_pages(p, order);
				allocated -= 1UL << order;
			}
			/* A refill may overshoot high by one batch (or one costly block) at most. */
			ASSERT_LE(pcp_count(), (unsigned long)(high + std::max(batch, 1 << PAGE_ALLOC_COSTLY_ORDER)));
			ASSERT_EQ(zone_page_state(zone, NR_FREE_PAGES) + pcp_count() + allocated, managed);
		}
		check_lists();
		for (auto [p, order] : live)
			__free_pages(p, order);
		drain_all_pages(zone);
		EXPECT_EQ(pcp_count(), 0UL);
		check_lists();
		EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
		EXPECT_GE(zone->free_area[MAX_PAGE_ORDER].nr_free, 5UL) << "blocks did not merge back";
	}
}

TEST_F(SimZone, WarmPerCpuListAllocatesWithoutTheZoneLock)
{
	enable_pcp(64, 16);
	struct page *p = alloc_page(GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	ASSERT_GT(pcp_count(), 0UL);
	unsigned long buddy_free = zone_page_state(zone, NR_FREE_PAGES);
	int before = zone->per_cpu_pageset->count;

	/* Someone else holds the zone lock: a fast path that takes it would clear this mark. */
	zone->lock.rlock.locked = 1;
	struct page *q = alloc_page(GFP_KERNEL);
	EXPECT_EQ(zone->lock.rlock.locked, 1);
	zone->lock.rlock.locked = 0;

	ASSERT_NE(q, nullptr);
	EXPECT_EQ(zone->per_cpu_pageset->count, before - 1);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), buddy_free);
	__free_page(p);
	__free_page(q);
}

TEST_F(SimZone, ExhaustionFailsCleanlyAndRecovers)
{
	init_per_zone_wmark_min();
	unsigned long min = min_wmark_pages(zone);
	ASSERT_GT(min, 0UL);
	std::vector<struct page *> pages;
	for (struct page *p; (p = alloc_page(GFP_KERNEL | __GFP_NOWARN));)
		pages.push_back(p);
	unsigned long normal = pages.size();
	/* Ordinary requests stop at the min watermark, high-priority ones may go below it. */
	EXPECT_GE(zone_page_state(zone, NR_FREE_PAGES) + pcp_count(), min);
	EXPECT_LT(normal, managed);
	for (struct page *p; (p = alloc_page(GFP_ATOMIC | __GFP_NOWARN));)
		pages.push_back(p);
	EXPECT_GT(pages.size(), normal);
	EXPECT_LT(zone_page_state(zone, NR_FREE_PAGES), min);
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, 3), nullptr);

	for (struct page *p : pages)
		__free_page(p);
	drain_all_pages(zone);
	check_lists();
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
	EXPECT_NE(alloc_pages(GFP_KERNEL, MAX_PAGE_ORDER), nullptr);
}

TEST_F(SimZone, DoubleFreeIsRefusedAndCountsStay)
{
	struct page *p = alloc_pages(GFP_KERNEL, 2);
	ASSERT_NE(p, nullptr);
	__free_pages(p, 2);
	unsigned long free = zone_page_state(zone, NR_FREE_PAGES);
	set_page_count(p, 1); /* a stale reference freeing again */
	unsigned int taints = taints_added;
	__free_pages(p, 2);
	EXPECT_EQ(taints_added, taints + 1);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), free);
	check_lists();
}

TEST_F(SimZone, ZoneRestrictionIsHonoured)
{
	/* The simulated memory sits in NORMAL: a DMA32 request must not take it. */
	EXPECT_EQ(alloc_page(GFP_KERNEL | __GFP_DMA32 | __GFP_NOWARN), nullptr);
	EXPECT_EQ(alloc_page(GFP_KERNEL | __GFP_DMA | __GFP_NOWARN), nullptr);
	EXPECT_NE(alloc_page(GFP_HIGHUSER_MOVABLE), nullptr);
}

TEST(GfpFlags, ZoneAndMobility)
{
	struct {
		gfp_t gfp;
		int zone, mt;
	} cases[] = {
		{GFP_KERNEL, ZONE_NORMAL, MIGRATE_UNMOVABLE},
		{GFP_KERNEL | __GFP_DMA, ZONE_DMA, MIGRATE_UNMOVABLE},
		{GFP_DMA32, ZONE_DMA32, MIGRATE_UNMOVABLE},
		{GFP_USER | __GFP_MOVABLE, ZONE_NORMAL, MIGRATE_MOVABLE},
		{GFP_HIGHUSER_MOVABLE, ZONE_MOVABLE, MIGRATE_MOVABLE},
		{GFP_KERNEL | __GFP_RECLAIMABLE, ZONE_NORMAL, MIGRATE_RECLAIMABLE},
	};
	page_group_by_mobility_disabled = 0;
	for (auto &c : cases) {
		EXPECT_EQ(gfp_zone(c.gfp), c.zone) << std::hex << c.gfp;
		EXPECT_EQ(gfp_migratetype(c.gfp), c.mt) << std::hex << c.gfp;
	}
	page_group_by_mobility_disabled = 1;
	EXPECT_EQ(gfp_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_UNMOVABLE);
	page_group_by_mobility_disabled = 0;
}

TEST_F(SimZone, PerCpuBatchFollowsZoneSize)
{
	struct {
		long managed;
		int batch;
	} cases[] = {{2000, 1}, {1048576, 63}, {65536, 15}};
	for (auto &c : cases) {
		zone->managed_pages = c.managed;
		zone->pageset_batch = 0;
		zone_set_pageset_high_and_batch(zone, 0);
		EXPECT_EQ(zone->pageset_batch, c.batch) << c.managed;
		EXPECT_GE(zone->pageset_high_min, 4 * c.batch);
	}
}

} // namespace
