// The buddy allocator and its per-CPU lists over a simulated zone: a memory map in the test's heap,
// released into the free lists the way boot memory is, then allocated and freed.
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <atomic>
#include <chrono>
#include <algorithm>
#include <vector>
#include <zorvo/bug.h>
#include <zorvo/cacheinfo.h>
#include <zorvo/cpumask.h>
#include <zorvo/mm.h>
#include <zorvo/pagevec.h>
#include <zorvo/panic.h>
#include <zorvo/percpu.h>
#include <zorvo/vmstat.h>
#include "../../../mm/internal.h"
#include "sched_clock.h"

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
static unsigned int stack_dumps;
extern "C" void dump_stack(void)
{
	stack_dumps++;
}

/*
 * Per-CPU memory: each CPU's copy lies kPcpuStride bytes after the previous one, so a test that
 * makes more CPUs possible (and gives them offsets) sees distinct copies.
 */
constexpr unsigned long kPcpuStride = 1UL << 16;
constexpr unsigned int kPcpuCopies = 4;
extern "C" void __percpu *pcpu_alloc_noprof(size_t size, size_t align, bool, gfp_t)
{
	if (size > kPcpuStride)
		return nullptr;
	void *p = aligned_alloc(std::max(align, sizeof(void *)), kPcpuStride * kPcpuCopies);
	if (p)
		memset(p, 0, kPcpuStride * kPcpuCopies);
	return p;
}
extern "C" void free_percpu(void __percpu *p)
{
	free(p);
}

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
		set_all_blocks(MIGRATE_MOVABLE);
		for (auto &z : contig_page_data.node_zones) {
			z.zone_pgdat = &contig_page_data;
			zone_pcp_init(&z);
		}
		zone->spanned_pages = kEnd - kStart;
		zone->present_pages = zone->spanned_pages - (kHoleEnd - kHoleStart);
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

	void TearDown() override
	{
		for (auto &z : contig_page_data.node_zones) {
			if (z.per_cpu_pageset && z.per_cpu_pageset != &boot_pageset)
				free_percpu(z.per_cpu_pageset);
			free_percpu(z.per_cpu_zonestats);
			z.per_cpu_pageset = &boot_pageset;
			z.per_cpu_zonestats = nullptr;
		}
	}

	/* Every pageblock of the section gets this migrate type. */
	static void set_all_blocks(int mt)
	{
		for (unsigned long pfn = 0; pfn < PAGES_PER_SECTION; pfn += pageblock_nr_pages)
			set_pfnblock_flags_mask(pfn_to_page(pfn), (unsigned long)mt, pfn, MIGRATETYPE_MASK);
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
		unsigned long pages = 0, highatomic = 0;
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
			struct page *p;
			list_for_each_entry(p, &zone->free_area[order].free_list[MIGRATE_HIGHATOMIC], lru)
				highatomic += 1UL << order;
		}
		for (unsigned long h : heads) {
			unsigned long order = h >> 56, pfn = h & ((1UL << 56) - 1);
			if (order < MAX_PAGE_ORDER) {
				ASSERT_FALSE(heads.count((pfn ^ (1UL << order)) | (order << 56)))
					<< "unmerged buddies at pfn " << pfn << " order " << order;
			}
		}
		ASSERT_EQ(pages, zone_page_state(zone, NR_FREE_PAGES));
		ASSERT_EQ(highatomic, zone->nr_free_highatomic);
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
		zone->per_cpu_pageset->high_min = high;
		zone->per_cpu_pageset->high_max = high;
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
			/* A refill may overshoot high by one batch (or two costly blocks) at most. */
			ASSERT_LE(pcp_count(), (unsigned long)(high + std::max(batch, 2 << PAGE_ALLOC_COSTLY_ORDER)));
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

	/* Someone else holds the zone lock: a fast path that takes it would wait for it. The
	 * allocation runs on a thread posing as this CPU; if it waits, the lock is let go so that the
	 * test ends. */
	spin_lock(&zone->lock);
	struct page *q = nullptr;
	std::atomic<bool> done{false};
	std::thread t([&] {
		q = alloc_page(GFP_KERNEL);
		done = true;
	});
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (!done && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	EXPECT_TRUE(done.load()) << "the fast path waited for the zone lock";
	spin_unlock(&zone->lock);
	t.join();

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

/* Request flags as they are once start-up can block: reclaim, I/O and file systems allowed. */
struct BlockingAllowed {
	gfp_t saved = gfp_allowed_bits;
	BlockingAllowed() { gfp_allowed_bits = __GFP_BITS_MASK; }
	~BlockingAllowed() { gfp_allowed_bits = saved; }
};

/*
 * A request that must not fail and can wait keeps trying until memory shows up. The zone's free
 * pages are hidden (it manages none) rather than taken, so that the waiting request and this
 * thread never touch the free lists at once: the allocator's locks are not real locks on the host.
 */
TEST_F(SimZone, NoFailRequestWaitsForMemoryInsteadOfFailing)
{
	BlockingAllowed blocking;
	host_local_clock_ns += 3600ULL * 1000000000ULL;
	long real_managed = zone->managed_pages;
	__atomic_store_n(&zone->managed_pages, 0L, __ATOMIC_RELAXED);
	unsigned int dumps = stack_dumps, warns = zorvo_host_warn_count;
	EXPECT_EQ(alloc_page(GFP_KERNEL), nullptr) << "without __GFP_NOFAIL the request fails";
	EXPECT_EQ(stack_dumps - dumps, 1U) << "and reports it";

	std::atomic<struct page *> got{nullptr};
	std::atomic<bool> returned{false};
	std::thread waiter([&] {
		got = alloc_page(GFP_KERNEL | __GFP_NOFAIL);
		returned = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_FALSE(returned) << "a request that must not fail gave up";
	__atomic_store_n(&zone->managed_pages, real_managed, __ATOMIC_RELAXED);
	waiter.join();
	ASSERT_NE(got.load(), nullptr);
	EXPECT_EQ(page_zone(got.load()), zone);
	EXPECT_EQ(stack_dumps - dumps, 1U) << "a request that cannot fail reports no failure";
	EXPECT_EQ(zorvo_host_warn_count - warns, 1U) << "exhausted memory is warned about once";
	__free_page(got.load());
	check_lists();
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
}

/*
 * Where a request that must not fail gets its memory, and what it warns about: asking for more
 * than two pages, or being unable to wait (it then fails like any other request).
 */
TEST_F(SimZone, NoFailRequestReservesAndWarnings)
{
	host_local_clock_ns += 3600ULL * 1000000000ULL;
	unsigned long free_now = zone_page_state(zone, NR_FREE_PAGES);
	unsigned int warns = zorvo_host_warn_count, dumps = stack_dumps;
	{
		/* Free pages between half the min watermark and the min watermark. */
		BlockingAllowed blocking;
		zone->_watermark[WMARK_MIN] = free_now + free_now / 2;
		zone->_watermark[WMARK_LOW] = zone->_watermark[WMARK_HIGH] = 2 * free_now;
		/* Not allowed the last resort, so only the high-priority reserve can serve it. */
		gfp_t gfp = GFP_KERNEL | __GFP_RETRY_MAYFAIL;
		EXPECT_EQ(alloc_page(gfp | __GFP_NOWARN), nullptr);
		struct page *p = alloc_page(gfp | __GFP_NOFAIL);
		EXPECT_NE(p, nullptr);
		EXPECT_EQ(zorvo_host_warn_count - warns, 0U);
		/* Large enough to warn; served below every watermark by the last resort (which would warn
		 * too, but for __GFP_NOWARN). */
		struct page *q = alloc_pages(GFP_KERNEL | __GFP_NOFAIL | __GFP_NOWARN, 2);
		EXPECT_NE(q, nullptr);
		EXPECT_EQ(zorvo_host_warn_count - warns, 1U) << "order above 1";
		__free_page(p);
		__free_pages(q, 2);
	}
	/* While requests cannot block, one that must not fail warns, and fails like the rest. */
	long real_managed = zone->managed_pages;
	zone->managed_pages = 0;
	warns = zorvo_host_warn_count;
	EXPECT_EQ(alloc_page(GFP_KERNEL | __GFP_NOFAIL), nullptr);
	EXPECT_EQ(zorvo_host_warn_count - warns, 1U);
	EXPECT_EQ(stack_dumps - dumps, 1U) << "with a failure report";
	zone->managed_pages = real_managed;
	zone->_watermark[WMARK_MIN] = zone->_watermark[WMARK_LOW] = zone->_watermark[WMARK_HIGH] = 0;
	check_lists();
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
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

/* Every page a bulk call hands out is distinct, allocated and not one the caller already had. */
TEST_F(SimZone, BulkFillsListsAndArrayHolesOnly)
{
	for (bool pcp : {false, true}) {
		SCOPED_TRACE(pcp);
		if (pcp)
			enable_pcp(64, 16);
		struct page *kept[2] = {alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL)};
		ASSERT_TRUE(kept[0] && kept[1]);
		struct page *array[10] = {kept[0], nullptr, nullptr, kept[1], nullptr, nullptr, nullptr, nullptr,
		                          nullptr, nullptr};
		EXPECT_EQ(alloc_pages_bulk_array(GFP_KERNEL, 10, array), 10UL);
		EXPECT_EQ(array[0], kept[0]);
		EXPECT_EQ(array[3], kept[1]);
		std::set<struct page *> seen(array, array + 10);
		EXPECT_EQ(seen.size(), 10U);

		LIST_HEAD(list);
		EXPECT_EQ(alloc_pages_bulk_list(GFP_KERNEL, 5, &list), 5UL);
		struct page *p;
		list_for_each_entry(p, &list, lru) {
			EXPECT_TRUE(seen.insert(p).second) << "page handed out twice";
			EXPECT_EQ(page_ref_count(p), 1);
		}
		EXPECT_EQ(seen.size(), 15U);
		for (struct page *q : array) {
			EXPECT_EQ(page_ref_count(q), 1);
			EXPECT_FALSE(PageBuddy(q));
		}
		/* A full array and a request for nothing take no page. */
		unsigned long free = zone_page_state(zone, NR_FREE_PAGES) + pcp_count();
		EXPECT_EQ(alloc_pages_bulk_array(GFP_KERNEL, 10, array), 10UL);
		EXPECT_EQ(alloc_pages_bulk_array(GFP_KERNEL, 0, array), 0UL);
		EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES) + pcp_count(), free);

		for (struct page *q : seen)
			__free_page(q);
		drain_all_pages(zone);
		check_lists();
		EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
	}
}

/* Below the high watermark plus the request, a bulk call only gets what one ordinary call gets. */
TEST_F(SimZone, BulkBelowHighWatermarkTakesOnePage)
{
	init_per_zone_wmark_min();
	std::vector<struct page *> pages;
	while (zone_page_state(zone, NR_FREE_PAGES) + pcp_count() > high_wmark_pages(zone) + 8) {
		struct page *p = alloc_page(GFP_KERNEL | __GFP_NOWARN);
		ASSERT_NE(p, nullptr);
		pages.push_back(p);
	}
	struct page *array[16] = {};
	EXPECT_EQ(alloc_pages_bulk_array(GFP_KERNEL, 16, array), 1UL);
	EXPECT_NE(array[0], nullptr);
	EXPECT_EQ(array[1], nullptr);
	pages.push_back(array[0]);
	for (struct page *p : pages)
		__free_page(p);
}

TEST_F(SimZone, SplitPageGivesEveryPageItsOwnReference)
{
	struct page *p = alloc_pages(GFP_KERNEL, 2);
	ASSERT_NE(p, nullptr);
	split_page(p, 2);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(page_ref_count(p + i), 1) << i;
	/* Each page now goes back on its own, in any order. */
	for (int i : {2, 0, 3, 1})
		__free_page(p + i);
	check_lists();
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);

	/* A folio is not split: its tails keep pointing at the head. */
	struct page *f = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	ASSERT_NE(f, nullptr);
	split_page(f, 2);
	EXPECT_EQ(page_ref_count(f + 1), 0);
	EXPECT_EQ(compound_head(f + 1), f);
	__free_pages(f, 2);
	check_lists();
}

TEST_F(SimZone, FailureReportIsRateLimitedAndSilencedByNoWarn)
{
	/* A fresh interval: whatever earlier tests reported is long past. */
	host_local_clock_ns += 3600ULL * 1000000000ULL;
	struct {
		gfp_t gfp;
		u64 advance_ms;
		bool reported;
	} cases[] = {
		{GFP_KERNEL | __GFP_NOWARN, 0, false}, /* does not use up the interval */
		{GFP_KERNEL, 0, true},
		{GFP_KERNEL, 9990, false},              /* 9.99 s later: same interval */
		{GFP_KERNEL, 10, true},                 /* 10 s after the first */
		{GFP_KERNEL | __GFP_DMA, 20000, false}, /* no DMA zone has pages */
		{GFP_KERNEL, 0, true},                  /* so the interval was not used */
	};
	for (auto &c : cases) {
		host_local_clock_ns += c.advance_ms * 1000000ULL;
		unsigned int before = stack_dumps;
		warn_alloc(c.gfp, nullptr, "page allocation failure: order:%u", 0u);
		EXPECT_EQ(stack_dumps - before, c.reported ? 1U : 0U) << std::hex << c.gfp;
	}
	/* A real failure reports through the same limiter. */
	host_local_clock_ns += 20000ULL * 1000000ULL;
	unsigned int before = stack_dumps;
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_DMA32, 0), nullptr);
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_DMA32, 0), nullptr);
	EXPECT_EQ(stack_dumps - before, 1U);
}

/* Two possible CPUs, the second at its own offset; restored afterwards. */
struct TwoCpus {
	TwoCpus()
	{
		nr_cpu_ids = 2;
		__cpu_possible_mask.bits[0] = 3;
		__cpu_online_mask.bits[0] = 3;
		__num_online_cpus = 2;
		__per_cpu_offset[1] = kPcpuStride;
	}
	~TwoCpus()
	{
		__per_cpu_offset[0] = 0;
		__per_cpu_offset[1] = 0;
		nr_cpu_ids = 1;
		__cpu_possible_mask.bits[0] = 1;
		__cpu_online_mask.bits[0] = 1;
		__num_online_cpus = 1;
	}
};

TEST_F(SimZone, PerCpuListsAreSeparateAndAllAreDrained)
{
	TwoCpus cpus;
	setup_zone_pageset(zone);
	struct per_cpu_pages *cpu0 = per_cpu_ptr(zone->per_cpu_pageset, 0);
	struct per_cpu_pages *cpu1 = per_cpu_ptr(zone->per_cpu_pageset, 1);
	ASSERT_NE(cpu0, cpu1);
	EXPECT_EQ(cpu1->batch, zone->pageset_batch) << "sizing reaches every CPU";
	EXPECT_EQ(cpu1->high, zone->pageset_high_max);

	struct page *a = alloc_page(GFP_KERNEL), *b = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(a && b);
	drain_all_pages(zone);
	int c0 = cpu0->count;
	__free_page(a);
	EXPECT_EQ(cpu0->count, c0 + 1) << "a free on CPU 0 lands on CPU 0's list";
	EXPECT_EQ(cpu1->count, 0);

	/* The test runs on CPU 0 only: put b where a free on CPU 1 would have. */
	set_page_count(b, 0);
	list_add(&b->lru, &cpu1->lists[0]);
	cpu1->count = 1;

	drain_local_pages(zone);
	EXPECT_EQ(cpu0->count, 0);
	EXPECT_EQ(cpu1->count, 1) << "a local drain leaves other CPUs alone";
	drain_all_pages(nullptr);
	EXPECT_EQ(cpu1->count, 0);
	check_lists();
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
}

/* Counter differences stay per CPU until they pass the threshold; exact reads include them. */
TEST_F(SimZone, CounterDifferencesFoldAtTheThreshold)
{
	TwoCpus cpus;
	setup_zone_pageset(zone);
	struct zone *z = zone;
	for (unsigned int cpu : {0u, 1u})
		per_cpu_ptr(z->per_cpu_zonestats, cpu)->stat_threshold = 10;
	long base = z->vm_stat[NR_BOUNCE];

	__mod_zone_page_state(z, NR_BOUNCE, 4);
	mod_zone_page_state(z, NR_BOUNCE, 2);
	/* What CPU 1 holds back (the test runs on CPU 0 only). */
	per_cpu_ptr(z->per_cpu_zonestats, 1)->vm_stat_diff[NR_BOUNCE] = 4;
	EXPECT_EQ(z->vm_stat[NR_BOUNCE], base) << "within the threshold nothing is folded";
	EXPECT_EQ(zone_page_state_snapshot(z, NR_BOUNCE), (unsigned long)base + 10);
	__mod_zone_page_state(z, NR_BOUNCE, 5); /* CPU 0: 11 > 10 */
	EXPECT_EQ(z->vm_stat[NR_BOUNCE], base + 11);
	EXPECT_EQ(per_cpu_ptr(z->per_cpu_zonestats, 0)->vm_stat_diff[NR_BOUNCE], 0);
	/* An increment past the threshold oversteps by half of it. */
	for (int i = 0; i < 11; i++)
		__inc_zone_state(z, NR_BOUNCE);
	EXPECT_EQ(z->vm_stat[NR_BOUNCE], base + 11 + 16);
	EXPECT_EQ(per_cpu_ptr(z->per_cpu_zonestats, 0)->vm_stat_diff[NR_BOUNCE], -5);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_BOUNCE), (unsigned long)base + 26);
	/* A gone CPU's differences are folded in. */
	cpu_vm_stats_fold(1);
	EXPECT_EQ(z->vm_stat[NR_BOUNCE], base + 31);
	EXPECT_EQ(global_zone_page_state(NR_BOUNCE), zone_page_state(z, NR_BOUNCE));
}

/* Each pageblock's four flag bits sit in its section's usage record, apart from its neighbours'. */
TEST_F(SimZone, PageblockFlagsLiveInTheSectionAndKeepToTheirBits)
{
	constexpr unsigned long nr_blocks = PAGES_PER_SECTION / pageblock_nr_pages;
	static_assert(nr_blocks == 32 && sizeof(usage.pageblock_flags) == 16, "32 blocks, two words");
	/* Every block a different type and skip bit, written in an order that interleaves neighbours. */
	for (unsigned long b : {0UL, 2UL, 1UL, 15UL, 16UL, 17UL, 31UL, 30UL}) {
		unsigned long pfn = b * pageblock_nr_pages + 7;
		set_pfnblock_flags_mask(pfn_to_page(pfn), b % 8, pfn, MIGRATETYPE_MASK);
		set_pfnblock_flags_mask(pfn_to_page(pfn), (b & 1) << PB_migrate_skip, pfn, PB_MIGRATE_SKIP_MASK);
	}
	for (unsigned long b : {0UL, 2UL, 1UL, 15UL, 16UL, 17UL, 31UL, 30UL}) {
		unsigned long pfn = b * pageblock_nr_pages + pageblock_nr_pages - 1;
		EXPECT_EQ(get_pfnblock_flags_mask(pfn_to_page(pfn), pfn, MIGRATETYPE_MASK), b % 8) << b;
		EXPECT_EQ(get_pfnblock_flags_mask(pfn_to_page(pfn), pfn, PB_MIGRATE_SKIP_MASK), (b & 1) << 3) << b;
	}
	/* Block 16 starts the second word; block 15 ends the first. */
	EXPECT_EQ(usage.pageblock_flags[0] >> 60, 15UL % 8 | 8UL);
	EXPECT_EQ(usage.pageblock_flags[1] & 0xf, 16UL % 8);
	/* Blocks never written keep their type from set-up; the type of a page is its block's. */
	EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(3 * pageblock_nr_pages + 100)), MIGRATE_MOVABLE);
	EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(17 * pageblock_nr_pages)), 1);
	/* A frame beyond the last possible section has no flags. */
	unsigned long beyond = NR_MEM_SECTIONS << PFN_SECTION_SHIFT;
	EXPECT_EQ(get_pfnblock_flags_mask(nullptr, beyond, MIGRATETYPE_MASK | PB_MIGRATE_SKIP_MASK), 0UL);

	/* With mobility grouping off, the per-CPU types are stored as unmovable; HIGHATOMIC as is. */
	page_group_by_mobility_disabled = 1;
	struct page *p = pfn_to_page(4 * pageblock_nr_pages);
	struct {
		int set, stored;
	} cases[] = {{MIGRATE_MOVABLE, MIGRATE_UNMOVABLE}, {MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE},
	             {MIGRATE_HIGHATOMIC, MIGRATE_HIGHATOMIC}};
	for (auto &c : cases) {
		set_pageblock_migratetype(p, c.set);
		EXPECT_EQ(get_pageblock_migratetype(p), c.stored) << c.set;
	}
	page_group_by_mobility_disabled = 0;
}

/* Writers of neighbouring pageblocks share a word: none of their updates may be lost. */
TEST_F(SimZone, ConcurrentPageblockFlagWritersLoseNothing)
{
	constexpr unsigned int kThreads = 16, kRounds = 20000;
	std::vector<std::thread> threads;
	for (unsigned int t = 0; t < kThreads; t++) {
		threads.emplace_back([t] {
			unsigned long pfn = t * pageblock_nr_pages;
			/* Each thread counts in its own block's four bits, reading back what it wrote last. */
			for (unsigned int i = 0; i < kRounds; i++) {
				unsigned long v = get_pfnblock_flags_mask(nullptr, pfn, 0xf);
				set_pfnblock_flags_mask(nullptr, (v + 1) & 0xf, pfn, 0xf);
			}
		});
	}
	for (auto &th : threads)
		th.join();
	for (unsigned int t = 0; t < kThreads; t++)
		EXPECT_EQ(get_pfnblock_flags_mask(nullptr, t * pageblock_nr_pages, 0xf),
		          (MIGRATE_MOVABLE + kRounds) & 0xf)
			<< "block " << t;
}

/*
 * Compaction's isolation of a free block: refused when it would take the zone to its min watermark;
 * a block of half a pageblock or more turns its pageblock movable; it comes back as it is given.
 */
TEST_F(SimZone, IsolatedFreeBlocksAndTheirReturn)
{
	set_all_blocks(MIGRATE_UNMOVABLE);
	for (auto &area : zone->free_area)
		list_splice_tail_init(&area.free_list[MIGRATE_MOVABLE], &area.free_list[MIGRATE_UNMOVABLE]);
	struct list_head *unmovable10 = &zone->free_area[MAX_PAGE_ORDER].free_list[MIGRATE_UNMOVABLE];
	struct page *block = list_first_entry(unmovable10, struct page, lru);
	unsigned long free = zone_page_state(zone, NR_FREE_PAGES), nr10 = zone->free_area[MAX_PAGE_ORDER].nr_free;

	/* Both calls rely on their caller holding the zone lock (asserted: a warning otherwise). */
	unsigned int warnings = zorvo_host_warn_count;
	spin_lock(&zone->lock);
	zone->_watermark[WMARK_MIN] = free - 1024;
	EXPECT_EQ(__isolate_free_page(block, MAX_PAGE_ORDER), 0) << "it would leave the zone at its min watermark";
	EXPECT_TRUE(PageBuddy(block));
	zone->_watermark[WMARK_MIN] = free - 1025;
	EXPECT_EQ(__isolate_free_page(block, MAX_PAGE_ORDER), 1024);
	spin_unlock(&zone->lock);
	EXPECT_FALSE(PageBuddy(block));
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), free - 1024);
	EXPECT_EQ(zone->free_area[MAX_PAGE_ORDER].nr_free, nr10 - 1);
	EXPECT_EQ(get_pageblock_migratetype(block), MIGRATE_MOVABLE) << "a large block's pageblock turns movable";

	/* Back on the list of the type it is given. */
	spin_lock(&zone->lock);
	__putback_isolated_page(block, MAX_PAGE_ORDER, MIGRATE_MOVABLE);
	spin_unlock(&zone->lock);
	EXPECT_EQ(zorvo_host_warn_count, warnings);
	EXPECT_TRUE(PageBuddy(block));
	EXPECT_EQ(list_first_entry(&zone->free_area[MAX_PAGE_ORDER].free_list[MIGRATE_MOVABLE], struct page, lru),
	          block);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), free);
	zone->_watermark[WMARK_MIN] = 0;
	check_lists();
}

/* A reclaimable request with only movable pageblocks free takes one over whole. */
TEST_F(SimZone, ForeignPageblockIsClaimedWhole)
{
	struct page *p = alloc_page(GFP_KERNEL | __GFP_RECLAIMABLE);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(get_pageblock_migratetype(p), MIGRATE_RECLAIMABLE);
	/* The rest of the block waits on the reclaimable lists, one block per order below 10. */
	for (unsigned int order = 0; order < MAX_PAGE_ORDER; order++)
		EXPECT_FALSE(list_empty(&zone->free_area[order].free_list[MIGRATE_RECLAIMABLE])) << order;
	__free_page(p);
	check_lists();
	EXPECT_EQ(zone->free_area[MAX_PAGE_ORDER].nr_free, 6UL) << "the block merged back whole";
}

/* A small movable request borrows the smallest unmovable block, leaving its pageblock's type. */
TEST_F(SimZone, SmallMovableRequestStealsWithoutClaiming)
{
	set_all_blocks(MIGRATE_UNMOVABLE);
	for (auto &area : zone->free_area)
		list_splice_tail_init(&area.free_list[MIGRATE_MOVABLE], &area.free_list[MIGRATE_UNMOVABLE]);
	std::vector<struct page *> big;
	for (struct page *q; (q = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 5));)
		big.push_back(q);
	unsigned int smallest = 0;
	while (!zone->free_area[smallest].nr_free)
		smallest++;
	ASSERT_LT(smallest, 5U);
	unsigned long nr = zone->free_area[smallest].nr_free;

	struct page *p = alloc_page(GFP_HIGHUSER_MOVABLE);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(get_pageblock_migratetype(p), MIGRATE_UNMOVABLE) << "the pageblock was not taken over";
	EXPECT_EQ(zone->free_area[smallest].nr_free, nr - 1) << "the smallest block was used";
	for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++)
		EXPECT_TRUE(list_empty(&zone->free_area[o].free_list[MIGRATE_MOVABLE])) << o;
	__free_page(p);
	for (struct page *q : big)
		__free_pages(q, 5);
	check_lists();
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
}

/* Two high-order frees in a row give back a lot at once; an order-0 free in between does not. */
TEST_F(SimZone, ConsecutiveHighOrderFreesEmptyTheList)
{
	for (bool interleave : {false, true}) {
		SCOPED_TRACE(interleave);
		enable_pcp(1000, 4);
		struct page *a = alloc_pages(GFP_KERNEL, 2), *b = alloc_pages(GFP_KERNEL, 2), *c = alloc_page(GFP_KERNEL);
		ASSERT_TRUE(a && b && c);
		drain_all_pages(zone);
		__free_pages(a, 2);
		EXPECT_EQ(pcp_count(), 4UL);
		if (interleave)
			__free_page(c);
		__free_pages(b, 2);
		EXPECT_EQ(pcp_count(), interleave ? 9UL : 0UL);
		if (!interleave)
			__free_page(c);
		drain_all_pages(zone);
		check_lists();
		EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
	}
}

/* Refills grow under sustained order-0 allocation, up to 32 batches, and a free halves that. */
TEST_F(SimZone, RefillsGrowUnderSustainedAllocation)
{
	enable_pcp(4000, 4);
	struct per_cpu_pages *pcp = zone->per_cpu_pageset;
	std::vector<struct page *> pages;
	int largest_refill = 0;
	for (int i = 0; i < 600; i++) {
		int before = pcp->count;
		pages.push_back(alloc_page(GFP_KERNEL));
		ASSERT_NE(pages.back(), nullptr);
		largest_refill = std::max(largest_refill, pcp->count + 1 - before);
	}
	EXPECT_EQ(pcp->alloc_factor, 5);
	EXPECT_EQ(largest_refill, 4 << 5);
	__free_page(pages.back());
	pages.pop_back();
	EXPECT_EQ(pcp->alloc_factor, 2);
	for (struct page *p : pages)
		__free_page(p);
	drain_all_pages(zone);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
}

/* High-order atomic requests served below the low mark reserve their pageblock, up to 1 %. */
TEST_F(SimZone, HighOrderAtomicReserve)
{
	long real_managed = zone->managed_pages;
	/* The fast path always fails. */
	zone->_watermark[WMARK_LOW] = zone->_watermark[WMARK_HIGH] = 1UL << 20;
	for (long pretend : {102399L, 1000000L}) {
		SCOPED_TRACE(pretend);
		zone->managed_pages = pretend;
		std::vector<struct page *> got;
		for (int i = 0; i < 40; i++) {
			struct page *p = alloc_pages(GFP_ATOMIC, 1);
			ASSERT_NE(p, nullptr);
			got.push_back(p);
		}
		if (pretend < 102400) {
			EXPECT_EQ(zone->nr_reserved_highatomic, 0UL);
		} else {
			EXPECT_GT(zone->nr_reserved_highatomic, 0UL);
			EXPECT_LE(zone->nr_reserved_highatomic, 10240UL);
			EXPECT_EQ(zone->nr_reserved_highatomic % pageblock_nr_pages, 0UL);
			EXPECT_EQ(get_pageblock_migratetype(got.back()), MIGRATE_HIGHATOMIC);
			/* Ordinary requests do not count the reserve's free pages as theirs. */
			unsigned long free = zone_page_state(zone, NR_FREE_PAGES);
			ASSERT_GT(zone->nr_free_highatomic, 0UL);
			EXPECT_FALSE(zone_watermark_ok(zone, 0, free - zone->nr_free_highatomic, ZONE_NORMAL, 0));
			EXPECT_TRUE(zone_watermark_ok(zone, 0, free - zone->nr_free_highatomic, ZONE_NORMAL, ALLOC_HARDER));
			/* Released pageblocks go to the asking movability, free pages and all; one is kept
			 * unless the release is forced. */
			while (unreserve_highatomic_pageblock(ZONE_NORMAL, MIGRATE_MOVABLE, false)) {
			}
			EXPECT_EQ(zone->nr_reserved_highatomic, pageblock_nr_pages);
			EXPECT_TRUE(unreserve_highatomic_pageblock(ZONE_NORMAL, MIGRATE_MOVABLE, true));
			EXPECT_EQ(zone->nr_reserved_highatomic, 0UL);
			EXPECT_EQ(zone->nr_free_highatomic, 0UL);
			EXPECT_EQ(get_pageblock_migratetype(got.back()), MIGRATE_MOVABLE);
		}
		check_lists();
		for (struct page *p : got)
			__free_pages(p, 1);
		check_lists();
	}
	zone->managed_pages = real_managed;
	zone->_watermark[WMARK_LOW] = zone->_watermark[WMARK_HIGH] = 0;
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
}

TEST_F(SimZone, AllocationsAndFreesAreCountedAsEvents)
{
	unsigned long before[NR_VM_EVENT_ITEMS], after[NR_VM_EVENT_ITEMS];
	for (bool pcp : {false, true}) {
		if (pcp)
			enable_pcp(64, 16);
		sum_vm_events(before);
		struct page *p = alloc_pages(GFP_KERNEL, 2), *q = alloc_pages(GFP_KERNEL, 5);
		ASSERT_TRUE(p && q);
		__free_pages(p, 2);
		__free_pages(q, 5);
		sum_vm_events(after);
		EXPECT_EQ(after[PGALLOC_NORMAL] - before[PGALLOC_NORMAL], 36UL) << pcp;
		EXPECT_EQ(after[PGALLOC_DMA32], before[PGALLOC_DMA32]);
		EXPECT_EQ(after[PGFREE] - before[PGFREE], 36UL) << pcp;
	}
}

TEST(NodeStats, SlabBytesAreCountedInPages)
{
	struct pglist_data *pgdat = NODE_DATA(0);
	long before = pgdat->vm_stat[NR_SLAB_RECLAIMABLE_B];
	long global = vm_node_stat[NR_SLAB_RECLAIMABLE_B];

	mod_node_page_state(pgdat, NR_SLAB_RECLAIMABLE_B, 3 * (long)PAGE_SIZE);
	__mod_node_page_state(pgdat, NR_SLAB_RECLAIMABLE_B, 8 * (long)PAGE_SIZE);
	EXPECT_EQ(node_page_state(pgdat, NR_SLAB_RECLAIMABLE_B), (unsigned long)before + 11);
	EXPECT_EQ(vm_node_stat[NR_SLAB_RECLAIMABLE_B], global + 11);
	/* One byte is no page. */
	__inc_node_state(pgdat, NR_SLAB_RECLAIMABLE_B);
	EXPECT_EQ(node_page_state(pgdat, NR_SLAB_RECLAIMABLE_B), (unsigned long)before + 11);
	mod_node_page_state(pgdat, NR_SLAB_RECLAIMABLE_B, -11 * (long)PAGE_SIZE);
	EXPECT_EQ(pgdat->vm_stat[NR_SLAB_RECLAIMABLE_B], before);
	/* Other items count what they are given. */
	inc_node_state(pgdat, NR_MAPPED);
	EXPECT_EQ(global_node_page_state(NR_MAPPED), (unsigned long)vm_node_stat[NR_MAPPED]);
	EXPECT_GE(node_page_state(pgdat, NR_MAPPED), 1UL);
}

TEST_F(SimZone, WatermarkRightsAndHighOrderBlocks)
{
	struct {
		unsigned int order, flags;
		long free;
		bool ok;
	} cases[] = {
		{0, 0, 101, true},
		{0, 0, 100, false},
		{0, ALLOC_HARDER, 100, false},                     /* non-blocking alone waives nothing */
		{0, ALLOC_MIN_RESERVE, 51, true},                   /* high priority: half the mark */
		{0, ALLOC_MIN_RESERVE, 50, false},
		{0, ALLOC_MIN_RESERVE | ALLOC_HARDER, 39, true},    /* both: 37.5 % of it */
		{0, ALLOC_MIN_RESERVE | ALLOC_HARDER, 38, false},
		{3, 0, 108, true},                                  /* the block itself must fit */
		{3, 0, 107, false},
	};
	for (auto &c : cases)
		EXPECT_EQ(__zone_watermark_ok(zone, c.order, 100, ZONE_NORMAL, c.flags, c.free), c.ok)
			<< c.order << " " << c.flags << " " << c.free;
	/* The high-order atomic reserve counts only for requests with reserve rights. */
	zone->nr_free_highatomic = 10;
	EXPECT_FALSE(__zone_watermark_ok(zone, 0, 100, ZONE_NORMAL, 0, 110));
	EXPECT_TRUE(__zone_watermark_ok(zone, 0, 100, ZONE_NORMAL, ALLOC_HARDER, 110));
	zone->nr_free_highatomic = 0;
	/* The lowmem reserve of the request's highest zone is added. */
	zone->lowmem_reserve[ZONE_MOVABLE] = 20;
	EXPECT_FALSE(__zone_watermark_ok(zone, 0, 100, ZONE_MOVABLE, 0, 120));
	EXPECT_TRUE(__zone_watermark_ok(zone, 0, 100, ZONE_NORMAL, 0, 120));
	zone->lowmem_reserve[ZONE_MOVABLE] = 0;

	/* Plenty of free pages, but none in a block of order 2 or more. */
	std::vector<struct page *> pages;
	for (struct page *p; (p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 2));)
		pages.push_back(p);
	std::vector<struct page *> quarters;
	for (struct page *p : pages) {
		split_page(p, 2);
		__free_page(p);
		__free_page(p + 2);
		quarters.push_back(p + 1);
		quarters.push_back(p + 3);
	}
	unsigned long free = zone_page_state(zone, NR_FREE_PAGES);
	ASSERT_GT(free, 1000UL);
	EXPECT_TRUE(zone_watermark_ok(zone, 0, 10, ZONE_NORMAL, 0));
	EXPECT_FALSE(zone_watermark_ok(zone, 2, 10, ZONE_NORMAL, 0));
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, 2), nullptr);
	for (struct page *p : quarters)
		__free_page(p);
	check_lists();
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
}

/* A freed block whose pair's buddy is free waits at the tail; otherwise it is served first. */
TEST_F(SimZone, FreedBlockLikelyToMergeGoesToTheTail)
{
	struct page *a = alloc_pages(GFP_KERNEL, 1), *b = alloc_pages(GFP_KERNEL, 1);
	struct page *c = alloc_pages(GFP_KERNEL, 2);
	struct page *x = alloc_pages(GFP_KERNEL, 1), *y = alloc_pages(GFP_KERNEL, 1);
	ASSERT_TRUE(a && b && c && x && y);
	ASSERT_EQ(b, a + 2);
	ASSERT_EQ(c, a + 4);
	ASSERT_EQ(y, x + 2);
	ASSERT_TRUE(PageBuddy(x + 4) && buddy_order(x + 4) == 2) << "x's pair has a free buddy";
	struct list_head *list = &zone->free_area[1].free_list[MIGRATE_UNMOVABLE];

	__free_pages(a, 1); /* its pair's buddy c is in use */
	EXPECT_EQ(list_first_entry(list, struct page, lru), a);
	__free_pages(x, 1);
	EXPECT_EQ(list_last_entry(list, struct page, lru), x);
	EXPECT_EQ(list_first_entry(list, struct page, lru), a) << "x did not go to the head";
	EXPECT_TRUE(is_free_buddy_page(x + 1));
	EXPECT_TRUE(is_free_buddy_page(x + 7));
	EXPECT_FALSE(is_free_buddy_page(y));
	__free_pages(b, 1);
	__free_pages(c, 2);
	__free_pages(y, 1);
	check_lists();
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
}

TEST_F(SimZone, DisabledPerCpuCachingHoldsNothing)
{
	enable_pcp(64, 16);
	struct page *p = alloc_page(GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	zone_pcp_disable(zone);
	EXPECT_EQ(pcp_count(), 0UL) << "disabling drains";
	__free_page(p);
	EXPECT_EQ(pcp_count(), 0UL) << "a free goes straight through";
	p = alloc_page(GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(pcp_count(), 0UL) << "an allocation takes one page only";
	__free_page(p);
	zone_pcp_enable(zone);
	EXPECT_EQ(zone->per_cpu_pageset->batch, zone->pageset_batch);
	EXPECT_GT(zone->per_cpu_pageset->high_max, 0);
	EXPECT_EQ(zone->per_cpu_pageset->high_max, zone->pageset_high_max);

	/* Decay brings high down to high_min and gives back what lies above it. */
	struct per_cpu_pages *pcp = zone->per_cpu_pageset;
	std::vector<struct page *> pages;
	for (int i = 0; i < 40; i++)
		pages.push_back(alloc_page(GFP_KERNEL));
	pcp->high_max = pcp->high = 200;
	pcp->high_min = 8;
	for (struct page *q : pages)
		__free_page(q);
	ASSERT_GT(pcp_count(), 8UL);
	int rounds = 0;
	while (decay_pcp_high(zone, pcp) && rounds < 100)
		rounds++;
	EXPECT_LT(rounds, 100);
	EXPECT_EQ(pcp->high, 8);
	EXPECT_LE(pcp_count(), 8UL);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES) + pcp_count(), managed);

	zone_pcp_reset(zone);
	EXPECT_EQ(zone->per_cpu_pageset, &boot_pageset);
	EXPECT_EQ(zone->per_cpu_zonestats, nullptr);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
	check_lists();
}

/* Sixty bad-page reports a minute, then silence until the minute is over. */
TEST_F(SimZone, BadPageReportsAreLimitedPerMinute)
{
	struct page *p = alloc_page(GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	__free_page(p);
	auto report = [&] {
		unsigned int before = stack_dumps;
		set_page_count(p, 1); /* a stale reference freeing the free page again */
		__free_page(p);
		return stack_dumps != before;
	};
	host_local_clock_ns += 3600ULL * 1000000000ULL;
	int calls = 0;
	while (report() && ++calls < 200) {
	}
	ASSERT_LT(calls, 200) << "reports are never held back";
	unsigned int taints = taints_added;
	for (int i = 0; i < 3; i++)
		EXPECT_FALSE(report());
	EXPECT_EQ(taints_added, taints + 3) << "a held-back report still taints";
	host_local_clock_ns += 60ULL * 1000000000ULL;
	int shown = 0;
	for (int i = 0; i < 70; i++)
		shown += report();
	EXPECT_EQ(shown, 60);
	check_lists();
}

/* Page checks on for one test; they are off by default and other tests rely on that. */
struct PageChecksOn {
	PageChecksOn() { check_pages_enabled = true; }
	~PageChecksOn() { check_pages_enabled = false; }
};

/*
 * A batch of folios whose last reference is gone: small ones reach this CPU's lists (a reserved
 * high-order pageblock's as movable), large ones the buddy lists, a bad one neither; the batch is
 * left empty. Without per-CPU lists everything goes to the buddy lists.
 */
TEST_F(SimZone, BatchOfFoliosIsFreedByOrderAndPageblock)
{
	for (bool pcp : {false, true}) {
		SCOPED_TRACE(pcp);
		if (pcp)
			enable_pcp(1000, 8);
		struct page *single = alloc_page(GFP_HIGHUSER_MOVABLE);
		struct page *small = alloc_pages(GFP_HIGHUSER_MOVABLE | __GFP_COMP, 2);
		struct page *large = alloc_pages(GFP_HIGHUSER_MOVABLE | __GFP_COMP, 5);
		struct page *reserved = alloc_page(GFP_HIGHUSER_MOVABLE);
		struct page *bad = alloc_page(GFP_HIGHUSER_MOVABLE);
		ASSERT_TRUE(single && small && large && reserved && bad);
		drain_all_pages(zone);
		struct folio_batch batch;
		folio_batch_init(&batch);
		for (struct page *p : {single, small, large, reserved, bad}) {
			ASSERT_TRUE(put_page_testzero(p));
			folio_batch_add(&batch, (struct folio *)p);
		}
		/* Reserved only while its page waits on a per-CPU list: the buddy lists would need a move. */
		if (pcp)
			set_pageblock_migratetype(reserved, MIGRATE_HIGHATOMIC);
		bad->flags |= 1UL << PG_lru;
		unsigned long free_before = zone_page_state(zone, NR_FREE_PAGES);
		unsigned int taints = taints_added;
		{
			PageChecksOn checks;
			testing::internal::CaptureStderr();
			free_unref_folios(&batch);
			testing::internal::GetCapturedStderr();
		}
		EXPECT_EQ(folio_batch_count(&batch), 0U);
		EXPECT_EQ(taints_added - taints, 1U) << "the bad page was reported";
		if (pcp) {
			EXPECT_EQ(pcp_count(), 1UL + 4 + 1);
			EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES) - free_before, 32UL) << "only the large folio";
			struct list_head *movable0 = &zone->per_cpu_pageset->lists[MIGRATE_MOVABLE];
			bool found = false;
			struct page *p;
			list_for_each_entry(p, movable0, lru) found |= p == reserved;
			EXPECT_TRUE(found) << "a reserved pageblock's page is cached as movable";
			EXPECT_FALSE(list_empty(&zone->per_cpu_pageset->lists[2 * MIGRATE_PCPTYPES + MIGRATE_MOVABLE]))
				<< "the order-2 folio";
		} else {
			EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES) - free_before, 1UL + 4 + 32 + 1);
		}
		/* The small folio lost its order mark on the way. */
		EXPECT_EQ(((struct folio *)small)->_flags_1 & 0xff, 0UL);
		set_pageblock_migratetype(reserved, MIGRATE_MOVABLE);
		drain_all_pages(zone);
		check_lists();
		EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed - 1) << "all but the bad page came back";
		/* Put the bad page back too, so that the second round starts from the same zone. */
		bad->flags &= ~(1UL << PG_lru);
		free_unref_page(bad, 0);
		drain_all_pages(zone);
		EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
	}
}

/*
 * A CPU whose share of the last-level cache holds more than three batches keeps a run of order-2
 * frees; one with a smaller share gives them back at once. Only that CPU's lists are marked.
 */
TEST_F(SimZone, CacheSliceDecidesWhetherHighOrderFreesAreKept)
{
	TwoCpus cpus;
	struct {
		unsigned int slice_pages;
		bool kept;
	} cases[] = {{0, false}, {3 * 16, false}, {3 * 16 + 1, true}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.slice_pages);
		enable_pcp(1000, 16);
		struct per_cpu_pages *pcp1 = per_cpu_ptr(zone->per_cpu_pageset, 1);
		pcp1->batch = 16;
		get_cpu_cacheinfo(0)->per_cpu_data_slice_size = c.slice_pages * PAGE_SIZE;
		get_cpu_cacheinfo(1)->per_cpu_data_slice_size = 0;
		setup_pcp_cacheinfo(0);
		setup_pcp_cacheinfo(1);
		EXPECT_EQ((zone->per_cpu_pageset->flags & PCP_FLAG_HIGH_BATCH) != 0, c.kept);
		EXPECT_FALSE(pcp1->flags & PCP_FLAG_HIGH_BATCH);

		/* Enough recent frees, the last of order 2, and an empty list: then another order-2 free. */
		std::vector<struct page *> singles;
		for (int i = 0; i < 16; i++)
			singles.push_back(alloc_page(GFP_KERNEL));
		struct page *a = alloc_pages(GFP_KERNEL, 2), *b = alloc_pages(GFP_KERNEL, 2);
		ASSERT_TRUE(a && b);
		for (struct page *p : singles)
			__free_page(p);
		__free_pages(a, 2);
		drain_all_pages(zone);
		__free_pages(b, 2);
		EXPECT_EQ(pcp_count(), c.kept ? 4UL : 0UL);
		drain_all_pages(zone);
		check_lists();
		EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
	}
	get_cpu_cacheinfo(0)->per_cpu_data_slice_size = 0;
}

static std::string bad_page_line(unsigned long pfn)
{
	char buf[80];
	snprintf(buf, sizeof(buf), "BUG: Bad page state in process swapper/0  pfn:%05lx\n", pfn);
	return buf;
}

/*
 * Every state a freed block must not be in, with page checks on: the exact reason is reported for
 * the exact page and the block never reaches a free list. The last rows are frees that must work.
 */
TEST_F(SimZone, BadPageAtFreeIsReportedAndKeptOut)
{
	static struct list_head stray;
	INIT_LIST_HEAD(&stray);
	struct Case {
		const char *name;
		unsigned int order;
		bool compound;
		unsigned long bad; /* page of the block that is reported */
		void (*spoil)(struct page *);
		const char *reason; /* nullptr: the block is freed */
	} cases[] = {
		{"lru flag", 0, false, 0, [](struct page *p) { p->flags |= 1UL << PG_lru; },
		 "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"},
		{"lru generation", 0, false, 0, [](struct page *p) { p->flags |= 1UL << 41; },
		 "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"},
		{"mapped", 0, false, 0, [](struct page *p) { p->page_type = 0; }, "nonzero mapcount"},
		{"mapping", 0, false, 0, [](struct page *p) { p->mapping = (void *)0x1000; }, "non-NULL mapping"},
		{"tail referenced", 1, false, 1, [](struct page *p) { set_page_count(p + 1, 1); },
		 "nonzero _refcount"},
		{"charged", 0, false, 0, [](struct page *p) { p->memcg_data = 2; }, "page still charged to cgroup"},
		{"page pool", 0, false, 0,
		 [](struct page *p) { __set_page_compound_word(p, 0xdead000000000040UL); }, "page_pool leak"},
		/* Several faults: the last reason in the list is the one named. */
		{"mapping and locked", 0, false, 0,
		 [](struct page *p) {
			 p->mapping = (void *)0x1000;
			 p->flags |= 1UL << PG_locked;
		 },
		 "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"},
		{"charged and mapped", 1, false, 1,
		 [](struct page *p) {
			 p[1].page_type = 3;
			 p[1].memcg_data = 2;
		 },
		 "page still charged to cgroup"},
		{"entire mapcount", 2, true, 1, [](struct page *p) { ((struct folio *)p)->_entire_mapcount = 0; },
		 "nonzero entire_mapcount"},
		{"large mapcount", 2, true, 1, [](struct page *p) { ((struct folio *)p)->_large_mapcount = 0; },
		 "nonzero large_mapcount"},
		{"pages mapped", 2, true, 1, [](struct page *p) { ((struct folio *)p)->_nr_pages_mapped = 1; },
		 "nonzero nr_pages_mapped"},
		{"pinned", 2, true, 1, [](struct page *p) { ((struct folio *)p)->_pincount = 1; }, "nonzero pincount"},
		{"deferred", 2, true, 2, [](struct page *p) { list_add((struct list_head *)&p[2].index, &stray); },
		 "on deferred list"},
		{"tail poison", 3, true, 5, [](struct page *p) { p[5].mapping = nullptr; },
		 "corrupted mapping in tail page"},
		{"tail bit", 3, true, 6, [](struct page *p) { __set_page_compound_word(p + 6, 0); },
		 "PageTail not set"},
		{"other head", 3, true, 7,
		 [](struct page *p) { __set_page_compound_word(p + 7, (unsigned long)(p + 1) + 1); },
		 "compound_head not consistent"},
		{"tail flag", 3, true, 4, [](struct page *p) { p[4].flags |= 1UL << PG_writeback; },
		 "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"},
		{"good folio", 3, true, 0, [](struct page *) {}, nullptr},
		{"anonymous", 0, false, 0, [](struct page *p) { p->mapping = (void *)0x1001; }, nullptr},
		{"movable", 1, false, 0, [](struct page *p) { p->mapping = (void *)0x2002; }, nullptr},
	};
	PageChecksOn on;
	host_local_clock_ns += 3600ULL * 1000000000ULL; /* no report held back by earlier tests */
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		struct page *p = alloc_pages(GFP_KERNEL | (c.compound ? __GFP_COMP : 0), c.order);
		ASSERT_NE(p, nullptr);
		c.spoil(p);
		unsigned long free = zone_page_state(zone, NR_FREE_PAGES);
		unsigned int taints = taints_added;
		testing::internal::CaptureStderr();
		__free_pages(p, c.order);
		std::string log = testing::internal::GetCapturedStderr();
		check_lists();
		if (!c.reason) {
			EXPECT_EQ(log, "");
			EXPECT_EQ(taints_added, taints);
			EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), free + (1UL << c.order));
			for (unsigned long i = 0; i < (1UL << c.order); i++) {
				EXPECT_EQ(p[i].mapping, nullptr) << i;
				EXPECT_FALSE(PageTail(p + i)) << i;
				EXPECT_EQ(p[i].flags & PAGE_FLAGS_CHECK_AT_PREP, 0UL) << i;
			}
			continue;
		}
		EXPECT_NE(log.find(bad_page_line(page_to_pfn(p) + c.bad)), std::string::npos) << log;
		EXPECT_NE(log.find(std::string("page dumped because: ") + c.reason + "\n"), std::string::npos) << log;
		EXPECT_EQ(taints_added, taints + 1) << "one bad page, one report";
		EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), free) << "the bad block went back to the lists";
		for (unsigned long i = 0; i < (1UL << c.order); i++)
			EXPECT_FALSE(is_free_buddy_page(p + i)) << i;
	}
}

/* Page checks off: the owner is trusted, leftovers are cleared and the block is freed silently. */
TEST_F(SimZone, WithoutPageChecksFlagsAreClearedAndThePageFreed)
{
	struct page *p = alloc_pages(GFP_KERNEL, 1);
	ASSERT_NE(p, nullptr);
	p->flags |= 1UL << PG_lru;
	p[1].flags |= (1UL << PG_dirty) | (1UL << 39);
	unsigned long free = zone_page_state(zone, NR_FREE_PAGES);
	unsigned int taints = taints_added;
	__free_pages(p, 1);
	EXPECT_EQ(taints_added, taints);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), free + 2);
	EXPECT_EQ(p->flags & PAGE_FLAGS_CHECK_AT_PREP, 0UL);
	EXPECT_EQ(p[1].flags & PAGE_FLAGS_CHECK_AT_PREP, 0UL);
	check_lists();
}

/* An mlocked folio loses the flag on free; the zone's mlocked count and the event follow. */
TEST_F(SimZone, FreeingAnMlockedFolioClearsItsCount)
{
	PageChecksOn on;
	struct page *p = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	ASSERT_NE(p, nullptr);
	p->flags |= 1UL << PG_mlocked;
	mod_zone_page_state(zone, NR_MLOCK, 4);
	unsigned long before[NR_VM_EVENT_ITEMS], after[NR_VM_EVENT_ITEMS];
	sum_vm_events(before);
	unsigned int taints = taints_added;
	__free_pages(p, 2);
	sum_vm_events(after);
	EXPECT_EQ(taints_added, taints) << "a cleared mlock is not a bad page";
	EXPECT_EQ(zone_page_state(zone, NR_MLOCK), 0UL);
	EXPECT_EQ(after[UNEVICTABLE_PGCLEARED] - before[UNEVICTABLE_PGCLEARED], 4UL);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), managed);
}

/*
 * A free page that was written to while free is caught as it is handed out: its block is dropped
 * and the next one taken, from the zone lists and from the per-CPU lists alike.
 */
TEST_F(SimZone, BadPageAtAllocationIsDroppedAndTheNextTaken)
{
	host_local_clock_ns += 3600ULL * 1000000000ULL;
	for (bool pcp : {false, true}) {
		SCOPED_TRACE(pcp ? "per-CPU list" : "zone list");
		/* Pages whose buddies stay allocated, so the two freed ones lie alone on the list. */
		std::vector<struct page *> held;
		for (int i = 0; i < 8; i++) {
			held.push_back(alloc_pages(GFP_HIGHUSER_MOVABLE, 0));
			ASSERT_NE(held.back(), nullptr);
		}
		std::sort(held.begin(), held.end());
		struct page *a = nullptr, *b = nullptr;
		for (size_t i = 0; i + 2 < held.size() && !b; i++) {
			unsigned long pfn = page_to_pfn(held[i]);
			if (!(pfn & 3) && held[i + 3] == held[i] + 3) {
				a = held[i];
				b = held[i + 2];
			}
		}
		ASSERT_TRUE(a && b) << "no aligned run of four pages";
		if (pcp)
			enable_pcp(1000, 8);
		__free_pages(a, 0);
		__free_pages(b, 0); /* first in line */
		b->flags |= 1UL << PG_dirty;
		unsigned long free = zone_page_state(zone, NR_FREE_PAGES) + pcp_count();
		unsigned int taints = taints_added;
		PageChecksOn on;
		testing::internal::CaptureStderr();
		struct page *got = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
		std::string log = testing::internal::GetCapturedStderr();
		EXPECT_EQ(got, a);
		EXPECT_NE(log.find(bad_page_line(page_to_pfn(b))), std::string::npos) << log;
		EXPECT_NE(log.find("page dumped because: PAGE_FLAGS_CHECK_AT_PREP flag(s) set\n"), std::string::npos);
		EXPECT_EQ(taints_added, taints + 1);
		EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES) + pcp_count(), free - 2) << "b is out of circulation";
		EXPECT_FALSE(is_free_buddy_page(b));
		check_lists();
	}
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
