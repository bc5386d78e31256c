// Zones as boot laid them out on the real machine: the movable zone ("kernelcore="/"movablecore="
// on the command line) and who may allocate from it, the zone links of the memory map, zone
// contiguity, and boot-time hash tables.
#include <zorvo/cpumask.h>
#include <zorvo/kernel.h>
#include <zorvo/ktest.h>
#include <zorvo/large_hash.h>
#include <zorvo/mm.h>
#include <zorvo/percpu.h>
#include <zorvo/string.h>
#include <zorvo/vmalloc.h>
#include <zorvo/vmstat.h>
#include "mm_test_util.h"

static struct zone *zone_of(int idx)
{
	return &contig_page_data.node_zones[idx];
}

/*
 * Lower zones end where the movable zone starts, a pageblock boundary; every usable page knows its
 * zone (the descriptors of holes go with the memory after the hole, whichever zone that is).
 */
KTEST(zones, movable_zone_layout)
{
	struct zone *movable = zone_of(ZONE_MOVABLE);

	KASSERT(populated_zone(movable));
	KEXPECT_EQ(movable->zone_start_pfn & (pageblock_nr_pages - 1), 0UL);
	for (int idx = ZONE_DMA; idx < ZONE_MOVABLE; idx++)
		if (zone_of(idx)->spanned_pages)
			KEXPECT(zone_end_pfn(zone_of(idx)) <= movable->zone_start_pfn);

	unsigned long wrong = 0;
	struct zone *zone;
	for_each_populated_zone(zone)
		for (unsigned long pfn = zone->zone_start_pfn; pfn < zone_end_pfn(zone); pfn++)
			if (pfn_valid(pfn) && !PageReserved(pfn_to_page(pfn)) && page_zone(pfn_to_page(pfn)) != zone)
				wrong++;
	KEXPECT_EQ(wrong, 0UL);
}

/*
 * Only movable user requests may take movable-zone pages: with every other page taken by ordinary
 * kernel requests, none of which came from the movable zone, a movable request still succeeds there.
 */
KTEST(zones, only_movable_requests_use_the_movable_zone)
{
	struct page *chain = nullptr, *page;
	unsigned long n = 0, in_movable = 0, before = free_and_cached();

	KASSERT(populated_zone(zone_of(ZONE_MOVABLE)));
	page = alloc_page(GFP_HIGHUSER_MOVABLE);
	KASSERT(page);
	KEXPECT_EQ(page_zonenum(page), ZONE_MOVABLE);
	__free_page(page);

	while ((page = alloc_page(GFP_KERNEL | __GFP_NOWARN))) {
		/* Chain the pages through their own memory: no other allocation is needed. */
		*(struct page **)page_address(page) = chain;
		chain = page;
		n++;
		in_movable += page_zonenum(page) == ZONE_MOVABLE;
	}
	KEXPECT(n > 0);
	KEXPECT_EQ(in_movable, 0UL);
	page = alloc_page(GFP_HIGHUSER_MOVABLE | __GFP_NOWARN);
	KEXPECT(page);
	if (page) {
		KEXPECT_EQ(page_zonenum(page), ZONE_MOVABLE);
		__free_page(page);
	}
	while (chain) {
		struct page *next = *(struct page **)page_address(chain);
		__free_page(chain);
		chain = next;
	}
	KEXPECT_EQ(free_and_cached(), before);
}

/*
 * The firmware's holes lie inside DMA's pageblocks: DMA has holes yet is contiguous. A zone whose
 * span crosses a memory section without descriptors cannot be.
 */
KTEST(zones, contiguous_zones)
{
	struct zone *dma = zone_of(ZONE_DMA);
	struct zone *zone;

	KASSERT(populated_zone(dma));
	KEXPECT(dma->spanned_pages != dma->present_pages);
	KEXPECT(dma->contiguous);
	for_each_populated_zone(zone) {
		bool map_missing = false;

		for (unsigned long pfn = ALIGN_DOWN(zone->zone_start_pfn, PAGES_PER_SECTION); pfn < zone_end_pfn(zone);
		     pfn += PAGES_PER_SECTION)
			map_missing |= !pfn_valid(pfn);
		if (map_missing)
			KEXPECT(!zone->contiguous);
	}
}

/* A small table comes zeroed from the page allocator, a large one from vmalloc. */
KTEST(zones, large_system_hash_tables)
{
	unsigned int shift = 0, mask = 0;
	unsigned long *small = (unsigned long *)alloc_large_system_hash("ktest-small", 8, 1000, 0, HASH_ZERO, &shift,
	                                                                &mask, 0, 0);

	KASSERT(small);
	KEXPECT_EQ(shift, 10u);
	KEXPECT_EQ(mask, 1023u);
	KEXPECT(!is_vmalloc_addr(small));
	bool zero = true;
	for (unsigned int i = 0; i < 1024; i++)
		zero &= small[i] == 0;
	KEXPECT(zero);
	free_pages_exact(small, 8192);

	/* 8 MiB is above the largest buddy block. */
	void *large = alloc_large_system_hash("ktest-large", 8, 1UL << 20, 0, 0, &shift, nullptr, 0, 0);
	KASSERT(large);
	KEXPECT_EQ(shift, 20u);
	KEXPECT(is_vmalloc_addr(large));
	memset(large, 0xa5, 8UL << 20);
	vfree(large);
}
