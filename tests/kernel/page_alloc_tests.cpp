// The page allocator on the machine's real memory, after boot memory was handed over.
#include <zorvo/ktest.h>
#include <zorvo/mm.h>
#include <zorvo/string.h>
#include <zorvo/vmstat.h>

/* Free pages in the buddy lists plus those cached on the per-CPU lists. */
static unsigned long free_and_cached(void)
{
	unsigned long n = global_zone_page_state(NR_FREE_PAGES);
	struct zone *zone;

	for_each_populated_zone(zone)
		if (zone->per_cpu_pageset)
			n += (unsigned long)zone->per_cpu_pageset->count;
	return n;
}

KTEST(page_alloc, every_order_allocates_and_frees)
{
	unsigned long before = free_and_cached();

	for (unsigned int order = 0; order <= MAX_PAGE_ORDER; order++) {
		struct page *page = alloc_pages(GFP_KERNEL, order);

		KASSERT(page);
		KEXPECT_EQ(page_to_pfn(page) & ((1UL << order) - 1), 0UL);
		/* The whole block is ours to write. */
		memset(page_address(page), 0x5a, PAGE_SIZE << order);
		__free_pages(page, order);
	}
	KEXPECT_EQ(free_and_cached(), before);
	KEXPECT(!alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_PAGE_ORDER + 1));
}

KTEST(page_alloc, zeroed_and_zone_limited)
{
	struct page *page = alloc_pages(GFP_KERNEL, 1);

	KASSERT(page);
	memset(page_address(page), 0xff, 2 * PAGE_SIZE);
	__free_pages(page, 1);
	page = alloc_pages(GFP_KERNEL | __GFP_ZERO, 1);
	KASSERT(page);
	const unsigned char *p = (const unsigned char *)page_address(page);
	bool zero = true;
	for (unsigned long i = 0; i < 2 * PAGE_SIZE; i++)
		zero &= p[i] == 0;
	KEXPECT(zero);
	__free_pages(page, 1);

	struct {
		gfp_t gfp;
		unsigned long limit_pfn;
	} cases[] = {{GFP_KERNEL | __GFP_DMA, 1UL << (24 - PAGE_SHIFT)},
	             {GFP_KERNEL | __GFP_DMA32, 1UL << (32 - PAGE_SHIFT)}};
	for (auto &c : cases) {
		page = alloc_page(c.gfp);
		KASSERT(page);
		KEXPECT(page_to_pfn(page) < c.limit_pfn);
		KEXPECT_EQ(page_zonenum(page), gfp_zone(c.gfp));
		__free_page(page);
	}
}

KTEST(page_alloc, copy_and_clear_page)
{
	unsigned long a = __get_free_pages(GFP_KERNEL, 1);

	KASSERT(a);
	unsigned char *src = (unsigned char *)a, *dst = src + PAGE_SIZE;
	for (unsigned long i = 0; i < PAGE_SIZE; i++)
		src[i] = (unsigned char)(i * 7 + 3);
	memset(dst, 0, PAGE_SIZE);
	copy_page(dst, src);
	KEXPECT(!memcmp(dst, src, PAGE_SIZE));
	clear_page(src);
	bool zero = true;
	for (unsigned long i = 0; i < PAGE_SIZE; i++)
		zero &= src[i] == 0;
	KEXPECT(zero);
	free_pages(a, 1);
}

/* Takes every DMA-zone page an ordinary request may have, then gives them all back. */
KTEST(page_alloc, exhaust_zone_and_recover)
{
	struct zone *zone = &contig_page_data.node_zones[ZONE_DMA];
	struct page *chain = nullptr;
	unsigned long n = 0, before = free_and_cached();

	KASSERT(populated_zone(zone));
	for (struct page *page; (page = alloc_page(GFP_KERNEL | __GFP_DMA | __GFP_NOWARN)); n++) {
		/* Chain the pages through their own memory: no other allocation is needed. */
		*(struct page **)page_address(page) = chain;
		chain = page;
	}
	KEXPECT(n > 0);
	KEXPECT(zone_page_state(zone, NR_FREE_PAGES) <= min_wmark_pages(zone) + zone->lowmem_reserve[ZONE_DMA] + 1);
	KEXPECT(!alloc_page(GFP_KERNEL | __GFP_DMA | __GFP_NOWARN));
	while (chain) {
		struct page *next = *(struct page **)page_address(chain);
		__free_page(chain);
		chain = next;
	}
	KEXPECT_EQ(free_and_cached(), before);
	struct page *page = alloc_page(GFP_KERNEL | __GFP_DMA);
	KEXPECT(page);
	__free_page(page);
}

/*
 * After the hand-over, every page of a zone is either reserved or managed, the managed pages add up
 * to the machine's total, and the zones' free counters to the global one.
 */
KTEST(page_alloc, accounting_adds_up)
{
	unsigned long managed_sum = 0, free_sum = 0;
	struct zone *zone;

	for_each_populated_zone(zone) {
		unsigned long unreserved = 0, present = 0;

		for (unsigned long pfn = zone->zone_start_pfn; pfn < zone_end_pfn(zone); pfn++) {
			struct page *page = pfn_to_page(pfn);

			if (page_zone(page) != zone)
				continue;
			if (!PageReserved(page))
				unreserved++;
		}
		present = zone->present_pages;
		KEXPECT_EQ(unreserved, zone_managed_pages(zone));
		KEXPECT(zone_managed_pages(zone) <= present);
		managed_sum += zone_managed_pages(zone);
		free_sum += zone_page_state(zone, NR_FREE_PAGES);
	}
	KEXPECT_EQ(managed_sum, totalram_pages());
	KEXPECT_EQ(free_sum, global_zone_page_state(NR_FREE_PAGES));
	KEXPECT(free_sum <= managed_sum);
}
