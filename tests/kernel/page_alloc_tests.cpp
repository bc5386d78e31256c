// The page allocator on the machine's real memory, after boot memory was handed over.
#include <zorvo/kernel.h>
#include <zorvo/ktest.h>
#include <zorvo/mm.h>
#include <zorvo/panic.h>
#include <zorvo/cpumask.h>
#include <zorvo/percpu.h>
#include <zorvo/slab.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include <zorvo/vmstat.h>
#include "../../mm/internal.h"
#include "mm_test_util.h"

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

/* Bulk allocation fills a list, or exactly the empty slots of an array, with distinct pages. */
KTEST(page_alloc, bulk_list_and_array_with_holes)
{
	unsigned long before = free_and_cached();
	struct page *kept = alloc_page(GFP_KERNEL);
	struct page *array[40] = {};
	LIST_HEAD(list);
	unsigned long on_list = 0;
	bool distinct = true, usable = true;

	KASSERT(kept);
	array[0] = kept;
	array[17] = kept;
	KEXPECT_EQ(alloc_pages_bulk_array(GFP_KERNEL, 40, array), 40UL);
	KEXPECT(array[0] == kept && array[17] == kept);
	KEXPECT_EQ(alloc_pages_bulk_list(GFP_KERNEL, 25, &list), 25UL);
	struct page *p;
	list_for_each_entry(p, &list, lru)
		on_list++;
	KEXPECT_EQ(on_list, 25UL);
	for (int i = 0; i < 40; i++) {
		if (i == 0 || i == 17)
			continue;
		usable &= array[i] && page_ref_count(array[i]) == 1 && !PageBuddy(array[i]);
		for (int j = 0; j < i; j++)
			distinct &= array[i] != array[j];
		list_for_each_entry(p, &list, lru)
			distinct &= p != array[i];
	}
	KEXPECT(usable);
	KEXPECT(distinct);
	for (int i = 1; i < 40; i++)
		if (i != 17)
			__free_page(array[i]);
	while (!list_empty(&list)) {
		p = list_first_entry(&list, struct page, lru);
		list_del(&p->lru);
		__free_page(p);
	}
	__free_page(kept);
	KEXPECT_EQ(free_and_cached(), before);
}

/*
 * Every pageblock of every zone has a type that a page may hold, and it is read from the usage
 * record of the block's own memory section; some blocks of ordinary memory are still movable.
 */
KTEST(page_alloc, pageblock_types_in_section_records)
{
	unsigned long movable = 0, blocks = 0;
	struct zone *zone;

	for_each_populated_zone(zone) {
		for (unsigned long pfn = ALIGN(zone->zone_start_pfn, pageblock_nr_pages); pfn < zone_end_pfn(zone);
		     pfn += pageblock_nr_pages) {
			if (!pfn_valid(pfn))
				continue;
			struct mem_section *ms = __nr_to_section(pfn >> PFN_SECTION_SHIFT);
			unsigned long idx = ((pfn & (PAGES_PER_SECTION - 1)) >> pageblock_order) * NR_PAGEBLOCK_BITS;
			int mt = get_pageblock_migratetype(pfn_to_page(pfn));

			KASSERT(ms && ms->usage);
			KEXPECT_EQ((ms->usage->pageblock_flags[idx / 64] >> (idx % 64)) & MIGRATETYPE_MASK, (unsigned long)mt);
			KEXPECT(mt <= MIGRATE_HIGHATOMIC);
			movable += mt == MIGRATE_MOVABLE;
			blocks++;
		}
	}
	KEXPECT(blocks > 0);
	KEXPECT(movable > 0);
}

KTEST(page_alloc, split_page_references)
{
	unsigned long before = free_and_cached();
	struct page *page = alloc_pages(GFP_KERNEL, 3);

	KASSERT(page);
	split_page(page, 3);
	for (int i = 0; i < 8; i++)
		KEXPECT_EQ(page_ref_count(page + i), 1);
	/* Page 5 is kept a while: the others go back one by one, around it. */
	for (int i = 0; i < 8; i++)
		if (i != 5)
			__free_page(page + i);
	KEXPECT_EQ(page_ref_count(page + 5), 1);
	KEXPECT(!PageBuddy(page + 5));
	__free_page(page + 5);
	KEXPECT_EQ(free_and_cached(), before);
}

/* Each possible CPU has its own 64-byte aligned lists; frees on this CPU go to this CPU's. */
KTEST(page_alloc, per_cpu_lists_per_cpu)
{
	struct page *page = alloc_page(GFP_KERNEL);

	KASSERT(page);
	struct zone *zone = page_zone(page);
	unsigned int self = smp_processor_id(), other = self ? 0 : 1;
	KASSERT(num_possible_cpus() >= 2);
	struct per_cpu_pages *mine = this_cpu_ptr(zone->per_cpu_pageset);
	struct per_cpu_pages *theirs = per_cpu_ptr(zone->per_cpu_pageset, other);

	KEXPECT(mine == per_cpu_ptr(zone->per_cpu_pageset, self));
	KEXPECT(mine != theirs);
	KEXPECT_EQ((unsigned long)mine & 63, 0UL);
	KEXPECT_EQ(theirs->batch, zone->pageset_batch);
	drain_local_pages(zone);
	int their_count = theirs->count;
	KEXPECT_EQ(mine->count, 0);
	__free_page(page);
	KEXPECT_EQ(mine->count, 1);
	KEXPECT_EQ(theirs->count, their_count);
	drain_all_pages(zone);
	KEXPECT_EQ(mine->count, 0);
}

static void stat_ctor(void *) {}

/* Slab memory shows in the node counters: large kmalloc blocks and a new cache's slabs. */
KTEST(page_alloc, slab_bytes_in_node_stats)
{
	unsigned long unrecl = global_node_page_state(NR_SLAB_UNRECLAIMABLE_B);
	unsigned long recl = global_node_page_state(NR_SLAB_RECLAIMABLE_B);
	void *big = kmalloc(16 * PAGE_SIZE, GFP_KERNEL);

	KASSERT(big);
	KEXPECT_EQ(global_node_page_state(NR_SLAB_UNRECLAIMABLE_B), unrecl + 16);
	KEXPECT_EQ(node_page_state(NODE_DATA(0), NR_SLAB_UNRECLAIMABLE_B), unrecl + 16);
	kfree(big);
	KEXPECT_EQ(global_node_page_state(NR_SLAB_UNRECLAIMABLE_B), unrecl);

	/* A constructor keeps the cache from being merged into one that already has slabs. */
	struct kmem_cache *s = kmem_cache_create("page_alloc_stat", 200, 0, SLAB_RECLAIM_ACCOUNT, stat_ctor);
	KASSERT(s);
	void *obj = kmem_cache_alloc(s, GFP_KERNEL);
	KASSERT(obj);
	KEXPECT(global_node_page_state(NR_SLAB_RECLAIMABLE_B) >= recl + 1);
	KEXPECT_EQ(global_node_page_state(NR_SLAB_UNRECLAIMABLE_B), unrecl);
	kmem_cache_free(s, obj);
	kmem_cache_destroy(s);
	KEXPECT_EQ(global_node_page_state(NR_SLAB_RECLAIMABLE_B), recl);
}

/* The failure report: printed once (the boot scenario checks its text), then held back. */
KTEST(page_alloc_warn, failure_report_rate_limited)
{
	warn_alloc(GFP_KERNEL, nullptr, "page allocation failure: order:%u", 3u);
	warn_alloc(GFP_KERNEL, nullptr, "page allocation failure: order:%u", 4u);
	warn_alloc(GFP_KERNEL | __GFP_NOWARN, nullptr, "page allocation failure: order:%u", 5u);
}

/*
 * Page checks follow the boot switches: with "init_on_alloc=" or "init_on_free=" given, a page
 * freed while still on an LRU list is reported and kept; without them it is trusted and freed.
 */
KTEST(page_checks, page_freed_with_lru_flag)
{
	bool was_tainted = test_taint(TAINT_BAD_PAGE);
	struct page *page = alloc_page(GFP_KERNEL);

	KASSERT(page);
	page->flags |= 1UL << PG_lru;
	unsigned long before = free_and_cached();
	__free_page(page);
	if (init_on_alloc || init_on_free) {
		KEXPECT(page->flags & (1UL << PG_lru));
		KEXPECT_EQ(free_and_cached(), before);
		KEXPECT(!is_free_buddy_page(page));
		KEXPECT(test_taint(TAINT_BAD_PAGE));
	} else {
		KEXPECT(!(page->flags & (1UL << PG_lru)));
		KEXPECT_EQ(test_taint(TAINT_BAD_PAGE), (int)was_tainted);
	}
}
