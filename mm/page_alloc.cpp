// The buddy page allocator: free areas per zone and order, the per-CPU page lists in front of
// them, watermarks and lowmem reserves, and the allocation and freeing calls.
#include <zorvo/bug.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/math.h>
#include <zorvo/panic.h>
#include <zorvo/mm.h>
#include <zorvo/printk.h>
#include <zorvo/spinlock.h>
#include <zorvo/start_kernel.h>
#include <zorvo/string.h>
#include <zorvo/vmstat.h>
#include "internal.h"

extern "C" {
struct pglist_data contig_page_data;
long _totalram_pages;
unsigned long totalreserve_pages;
int page_group_by_mobility_disabled;
/* Zero pages as they are handed out, or as they come back ("init_on_alloc=", "init_on_free="). */
bool init_on_alloc;
bool init_on_free;
const char *const zone_names[MAX_NR_ZONES] = {"DMA", "DMA32", "Normal", "Movable"};
int min_free_kbytes = 1024;
int watermark_scale_factor = 10;
int lowmem_reserve_ratio[MAX_NR_ZONES] = {256, 256, 32, 0};
/* Shared by every zone until the real per-CPU records exist: high 0 sends every page through. */
struct per_cpu_pages boot_pageset;
}

static int user_min_free_kbytes = -1;

/*
 * Not built yet: per-CPU memory; with one CPU running, each zone's per-CPU record is static. The
 * slot is the zone index.
 */
static struct per_cpu_pages zone_pagesets[MAX_NR_ZONES];

extern "C" void totalram_pages_add(long count)
{
	_totalram_pages += count;
}

extern "C" unsigned long nr_free_pages(void)
{
	return global_zone_page_state(NR_FREE_PAGES);
}

/* ---- Allocation flags -------------------------------------------------------------------------- */

extern "C" int gfp_zone(gfp_t flags)
{
	bool dma = flags & __GFP_DMA, dma32 = flags & __GFP_DMA32;

	/* Asking for two different low zones at once has no meaning. */
	if (WARN_ON_ONCE(dma && dma32))
		return ZONE_DMA;
	if (dma)
		return ZONE_DMA;
	if (dma32)
		return ZONE_DMA32;
	if ((flags & (__GFP_MOVABLE | __GFP_HIGHMEM)) == (__GFP_MOVABLE | __GFP_HIGHMEM))
		return ZONE_MOVABLE;
	return ZONE_NORMAL;
}

extern "C" int gfp_migratetype(gfp_t flags)
{
	if (page_group_by_mobility_disabled)
		return MIGRATE_UNMOVABLE;
	/* Movable and reclaimable together is a caller's mistake: treat it as reclaimable. */
	if ((flags & GFP_MOVABLE_MASK) == GFP_MOVABLE_MASK)
		return MIGRATE_RECLAIMABLE;
	return (int)((flags & GFP_MOVABLE_MASK) >> GFP_MOVABLE_SHIFT);
}

/* ---- Pageblocks -------------------------------------------------------------------------------- */

static unsigned long pageblock_index(const struct zone *zone, unsigned long pfn)
{
	return (pfn - (zone->zone_start_pfn & ~(pageblock_nr_pages - 1))) >> pageblock_order;
}

extern "C" int get_pageblock_migratetype(const struct page *page)
{
	struct zone *zone = page_zone(page);

	if (!zone->pageblock_flags)
		return MIGRATE_MOVABLE;
	return zone->pageblock_flags[pageblock_index(zone, page_to_pfn(page))];
}

extern "C" void set_pageblock_migratetype(struct page *page, int migratetype)
{
	struct zone *zone = page_zone(page);

	if (page_group_by_mobility_disabled && migratetype < MIGRATE_PCPTYPES)
		migratetype = MIGRATE_UNMOVABLE;
	if (zone->pageblock_flags)
		zone->pageblock_flags[pageblock_index(zone, page_to_pfn(page))] = (unsigned char)migratetype;
}

/* ---- Buddy lists ------------------------------------------------------------------------------- */

static void account_freepages(struct zone *zone, long nr_pages)
{
	__mod_zone_page_state(zone, NR_FREE_PAGES, nr_pages);
}

static void add_to_free_list(struct page *page, struct zone *zone, unsigned int order, int mt, bool tail)
{
	struct free_area *area = &zone->free_area[order];

	page->private_ = order;
	__SetPageBuddy(page);
	if (tail)
		list_add_tail(&page->lru, &area->free_list[mt]);
	else
		list_add(&page->lru, &area->free_list[mt]);
	area->nr_free++;
}

static void del_page_from_free_list(struct page *page, struct zone *zone, unsigned int order)
{
	list_del(&page->lru);
	__ClearPageBuddy(page);
	page->private_ = 0;
	zone->free_area[order].nr_free--;
}

/* Is buddy the head of a free block of exactly this order in the same zone? */
static bool page_is_buddy(struct zone *zone, unsigned long buddy_pfn, unsigned int order)
{
	struct page *buddy;

	if (!zone_spans_pfn(zone, buddy_pfn))
		return false;
	buddy = pfn_to_page(buddy_pfn);
	return PageBuddy(buddy) && buddy_order(buddy) == order && page_zone(buddy) == zone;
}

/* Puts a block back, merging it with its free buddies as far as they go. Zone lock held. */
static void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order,
                            int migratetype, int fpi_flags)
{
	account_freepages(zone, 1L << order);
	while (order < MAX_PAGE_ORDER) {
		unsigned long buddy_pfn = pfn ^ (1UL << order);

		if (!page_is_buddy(zone, buddy_pfn, order))
			break;
		del_page_from_free_list(pfn_to_page(buddy_pfn), zone, order);
		pfn &= buddy_pfn;
		page = pfn_to_page(pfn);
		order++;
	}
	add_to_free_list(page, zone, order, migratetype, fpi_flags & FPI_TO_TAIL);
}

/* Splits a block of order high down to order low, returning the upper halves to the lists. */
static void expand(struct zone *zone, struct page *page, unsigned int low, unsigned int high, int mt)
{
	unsigned long size = 1UL << high;

	while (high > low) {
		high--;
		size >>= 1;
		add_to_free_list(&page[size], zone, high, mt, false);
	}
}

static struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int mt)
{
	for (unsigned int current_order = order; current_order < NR_PAGE_ORDERS; current_order++) {
		struct free_area *area = &zone->free_area[current_order];
		struct page *page = list_first_entry_or_null(&area->free_list[mt], struct page, lru);

		if (!page)
			continue;
		del_page_from_free_list(page, zone, current_order);
		expand(zone, page, order, current_order, mt);
		account_freepages(zone, -(1L << order));
		return page;
	}
	return nullptr;
}

static const int fallbacks[MIGRATE_PCPTYPES][MIGRATE_PCPTYPES - 1] = {
	[MIGRATE_UNMOVABLE] = {MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE},
	[MIGRATE_MOVABLE] = {MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE},
	[MIGRATE_RECLAIMABLE] = {MIGRATE_UNMOVABLE, MIGRATE_MOVABLE},
};

/*
 * Borrows the largest free block of another movability: whole pageblocks change owner, so that
 * later allocations of the same kind find them again.
 */
static struct page *__rmqueue_fallback(struct zone *zone, unsigned int order, int start_mt)
{
	for (int current_order = MAX_PAGE_ORDER; current_order >= (int)order; current_order--) {
		struct free_area *area = &zone->free_area[current_order];

		for (int fallback_mt : fallbacks[start_mt]) {
			struct page *page = list_first_entry_or_null(&area->free_list[fallback_mt], struct page, lru);
			int mt = fallback_mt;

			if (!page)
				continue;
			if (current_order >= pageblock_order) {
				set_pageblock_migratetype(page, start_mt);
				mt = get_pageblock_migratetype(page);
			}
			del_page_from_free_list(page, zone, current_order);
			expand(zone, page, order, current_order, mt);
			account_freepages(zone, -(1L << order));
			return page;
		}
	}
	return nullptr;
}

static struct page *__rmqueue(struct zone *zone, unsigned int order, int mt)
{
	struct page *page = __rmqueue_smallest(zone, order, mt);

	if (!page && mt < MIGRATE_PCPTYPES)
		page = __rmqueue_fallback(zone, order, mt);
	return page;
}

extern "C" void __free_pages_ok(struct page *page, unsigned int order, int fpi_flags)
{
	struct zone *zone = page_zone(page);
	unsigned long flags;

	spin_lock_irqsave(&zone->lock, flags);
	__free_one_page(page, page_to_pfn(page), zone, order, get_pageblock_migratetype(page), fpi_flags);
	spin_unlock_irqrestore(&zone->lock, flags);
}

/* ---- Per-CPU lists ----------------------------------------------------------------------------- */

static unsigned int order_to_pindex(int mt, unsigned int order)
{
	return order * MIGRATE_PCPTYPES + (unsigned int)mt;
}

static unsigned int pindex_to_order(unsigned int pindex)
{
	return pindex / MIGRATE_PCPTYPES;
}

extern "C" void pageset_init(struct per_cpu_pages *pcp)
{
	memset(pcp, 0, sizeof(*pcp));
	for (auto &list : pcp->lists)
		INIT_LIST_HEAD(&list);
	/* Until sized, every page goes straight through to the buddy lists. */
	pcp->high = 0;
	pcp->batch = 1;
}

/* Takes count blocks of 2^order pages from the buddy lists onto list. Zone lock taken here. */
static int rmqueue_bulk(struct zone *zone, unsigned int order, int count, int mt, struct list_head *list)
{
	unsigned long flags;
	int i;

	spin_lock_irqsave(&zone->lock, flags);
	for (i = 0; i < count; i++) {
		struct page *page = __rmqueue(zone, order, mt);

		if (!page)
			break;
		list_add_tail(&page->lru, list);
	}
	spin_unlock_irqrestore(&zone->lock, flags);
	return i;
}

/* Gives count pages from the per-CPU lists back to the buddy lists, oldest first. */
static void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp)
{
	unsigned int pindex = 0;
	unsigned long flags;

	count = min(count, pcp->count);
	spin_lock_irqsave(&zone->lock, flags);
	while (count > 0) {
		struct list_head *list;

		/* Round robin over the lists, skipping empty ones. */
		do {
			pindex = (pindex + 1) % NR_PCP_LISTS;
			list = &pcp->lists[pindex];
		} while (list_empty(list));

		unsigned int order = pindex_to_order(pindex);
		do {
			struct page *page = list_last_entry(list, struct page, lru);

			list_del(&page->lru);
			pcp->count -= 1 << order;
			count -= 1 << order;
			__free_one_page(page, page_to_pfn(page), zone, order, get_pageblock_migratetype(page),
			                FPI_NONE);
		} while (count > 0 && !list_empty(list));
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

extern "C" void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp)
{
	if (pcp->count)
		free_pcppages_bulk(zone, pcp->count, pcp);
}

extern "C" void drain_all_pages(struct zone *zone)
{
	struct zone *z;

	for_each_populated_zone(z) {
		if ((!zone || z == zone) && z->per_cpu_pageset != &boot_pageset)
			drain_zone_pages(z, z->per_cpu_pageset);
	}
}

/*
 * Per-CPU allocation: with pages on the list this is a pop with interrupts off, no lock and no
 * search; an empty list is refilled with one batch under the zone lock.
 */
static struct page *rmqueue_pcplist(struct zone *zone, unsigned int order, int mt)
{
	struct per_cpu_pages *pcp = zone->per_cpu_pageset;
	unsigned long flags = __spin_irq_save();
	struct list_head *list = &pcp->lists[order_to_pindex(mt, order)];
	struct page *page = nullptr;

	if (list_empty(list)) {
		int batch = max(pcp->batch >> order, 1);
		int got = rmqueue_bulk(zone, order, batch, mt, list);

		pcp->count += got << order;
	}
	if (!list_empty(list)) {
		page = list_first_entry(list, struct page, lru);
		list_del(&page->lru);
		pcp->count -= 1 << order;
	}
	__spin_irq_restore(flags);
	return page;
}

static void free_unref_page_commit(struct zone *zone, struct per_cpu_pages *pcp, struct page *page,
                                   int mt, unsigned int order)
{
	list_add(&page->lru, &pcp->lists[order_to_pindex(mt, order)]);
	pcp->count += 1 << order;
	if (pcp->count >= pcp->high)
		free_pcppages_bulk(zone, max(pcp->batch, pcp->count - pcp->high), pcp);
}

/* ---- Page checks ------------------------------------------------------------------------------- */

/* Not built yet: tasks; the boot task is the only one that can be running here. */
static void bad_page(struct page *page, const char *reason)
{
	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", "swapper/0", page_to_pfn(page));
	pr_alert("page: refcount:%d mapping:%p index:%#lx flags:%#lx type:%#x\n", page->_refcount,
	         page->mapping, page->index, page->flags, page->page_type);
	pr_alert("page dumped because: %s\n", reason);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

/*
 * Undoes the compound set-up of a folio on its way back: the tails lose their head pointer and
 * poison, the first tail its order and folio flags, the head PG_head. A tail whose head pointer is
 * not this folio's is reported and the block kept.
 */
static bool free_tail_pages_prepare(struct page *page, unsigned int order)
{
	struct folio *folio = (struct folio *)page;

	if (folio_order(folio) != order) {
		bad_page(page, "wrong compound order");
		return false;
	}
	for (unsigned long i = 1; i < (1UL << order); i++) {
		struct page *p = page + i;

		if (compound_head(p) != page) {
			bad_page(p, "corrupted compound head");
			return false;
		}
		if (i >= 2 && p->mapping == TAIL_MAPPING)
			p->mapping = nullptr;
		__set_page_compound_word(p, 0);
	}
	folio->_flags_1 &= ~(0xffUL | (1UL << PG_has_hwpoisoned) | (1UL << PG_large_rmappable) |
	                     (1UL << PG_partially_mapped));
	folio->_large_mapcount = 0;
	folio->_entire_mapcount = 0;
	folio->_nr_pages_mapped = 0;
	folio->_pincount = 0;
	__ClearPageHead(page);
	return true;
}

/* A page on its way back must be unused; one that is not is reported and kept out of the lists. */
static bool free_pages_prepare(struct page *page, unsigned int order)
{
	if (PageTail(page)) {
		bad_page(page, "freeing a tail page");
		return false;
	}
	if (PageHead(page) && !free_tail_pages_prepare(page, order))
		return false;
	for (unsigned long i = 0; i < (1UL << order); i++) {
		struct page *p = page + i;

		if (PageBuddy(p)) {
			bad_page(p, "freeing a free page");
			return false;
		}
		if (PageReserved(p)) {
			bad_page(p, "PAGE_FLAGS_CHECK_AT_FREE flag(s) set");
			return false;
		}
		if (p->mapping) {
			bad_page(p, "non-NULL mapping");
			return false;
		}
		p->page_type = PAGE_TYPE_NONE;
		p->private_ = 0;
	}
	if (init_on_free)
		for (unsigned long i = 0; i < (1UL << order); i++)
			clear_page(page_address(page + i));
	return true;
}

static void free_the_page(struct page *page, unsigned int order)
{
	struct zone *zone = page_zone(page);
	struct per_cpu_pages *pcp = zone->per_cpu_pageset;
	int mt;

	if (!free_pages_prepare(page, order))
		return;
	mt = get_pageblock_migratetype(page);
	if (order > PAGE_ALLOC_COSTLY_ORDER || mt >= MIGRATE_PCPTYPES || pcp == &boot_pageset) {
		__free_pages_ok(page, order, FPI_NONE);
		return;
	}
	unsigned long flags = __spin_irq_save();
	free_unref_page_commit(zone, pcp, page, mt, order);
	__spin_irq_restore(flags);
}

extern "C" void __free_pages(struct page *page, unsigned int order)
{
	if (!page)
		return;
	if (WARN_ON_ONCE(page->_refcount <= 0))
		return;
	if (put_page_testzero(page)) {
		free_the_page(page, order);
		return;
	}
	/*
	 * Someone else holds the first page: free the rest of the block. A folio goes back only as a
	 * whole, with its last reference.
	 */
	if (PageHead(page))
		return;
	while (order-- > 0)
		free_the_page(page + (1UL << order), order);
}

extern "C" void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(virt_to_page((void *)addr), order);
}

extern "C" void free_reserved_page(struct page *page)
{
	ClearPageReserved(page);
	init_page_count(page);
	__free_pages(page, 0);
	page_zone(page)->managed_pages++;
	totalram_pages_add(1);
}

/* ---- Allocation -------------------------------------------------------------------------------- */

extern "C" bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark,
                                  int highest_zoneidx, unsigned int alloc_flags)
{
	long min = (long)mark;
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES) - (1L << order) + 1;

	if (alloc_flags & ALLOC_MIN_RESERVE)
		min -= min / 2;
	if (free_pages <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;
	for (unsigned int o = order; o < NR_PAGE_ORDERS; o++)
		if (z->free_area[o].nr_free)
			return true;
	return false;
}

static struct page *rmqueue(struct zone *zone, unsigned int order, int mt)
{
	unsigned long flags;
	struct page *page;

	if (order <= PAGE_ALLOC_COSTLY_ORDER && zone->per_cpu_pageset != &boot_pageset)
		return rmqueue_pcplist(zone, order, mt);
	spin_lock_irqsave(&zone->lock, flags);
	page = __rmqueue(zone, order, mt);
	spin_unlock_irqrestore(&zone->lock, flags);
	return page;
}

/* Ties the pages of a block into one folio: the head carries PG_head, the tails point at it. */
static void prep_compound_page(struct page *page, unsigned int order)
{
	struct folio *folio = (struct folio *)page;

	__SetPageHead(page);
	for (unsigned long i = 1; i < (1UL << order); i++) {
		__set_page_compound_word(page + i, (unsigned long)page + 1);
		if (i >= 2)
			page[i].mapping = TAIL_MAPPING;
	}
	folio->_flags_1 = (folio->_flags_1 & ~0xffUL) | order;
	folio->_large_mapcount = -1;
	folio->_entire_mapcount = -1;
	folio->_nr_pages_mapped = 0;
	folio->_pincount = 0;
	folio->_folio_nr_pages = 1UL << order;
}

static void prep_new_page(struct page *page, unsigned int order, gfp_t gfp, unsigned int alloc_flags)
{
	for (unsigned long i = 0; i < (1UL << order); i++) {
		page[i].page_type = PAGE_TYPE_NONE;
		page[i].private_ = 0;
		set_page_count(&page[i], 0);
		/* Tails of a former folio were untied on free; nothing here may look like a tail. */
		if (PageTail(&page[i]))
			__set_page_compound_word(&page[i], 0);
	}
	set_page_count(page, 1);
	/* A block taken below the watermarks is marked, so that its owner uses it only to free memory. */
	__set_page_compound_word(page, alloc_flags & ALLOC_NO_WATERMARKS ? 2 : 0);
	if (order && (gfp & __GFP_COMP))
		prep_compound_page(page, order);
	/* Pages cleared on free are already zero. */
	if ((gfp & __GFP_ZERO || init_on_alloc) && !init_on_free)
		for (unsigned long i = 0; i < (1UL << order); i++)
			clear_page(page_address(page + i));
}

static struct page *get_page_from_freelist(gfp_t gfp, unsigned int order, unsigned int alloc_flags,
                                           int highest_zoneidx, int mt)
{
	for (struct zoneref *z = contig_page_data.node_zonelists[0]._zonerefs; z->zone; z++) {
		struct zone *zone = z->zone;
		struct page *page;

		if (z->zone_idx > highest_zoneidx || !managed_zone(zone))
			continue;
		if (!(alloc_flags & ALLOC_NO_WATERMARKS) &&
		    !zone_watermark_ok(zone, order, wmark_pages(zone, alloc_flags & ALLOC_WMARK_MASK),
		                       highest_zoneidx, alloc_flags))
			continue;
		page = rmqueue(zone, order, mt);
		if (page) {
			prep_new_page(page, order, gfp, alloc_flags);
			return page;
		}
	}
	return nullptr;
}

static void warn_alloc(gfp_t gfp, unsigned int order)
{
	if (gfp & __GFP_NOWARN)
		return;
	pr_warn("%s: page allocation failure: order:%u, mode:%#x\n", "swapper/0", order, gfp);
}

/*
 * ANDed into every request. Until start-up can block, requests can neither sleep nor start
 * I/O: every defined bit but the I/O, file-system and reclaim bits.
 */
gfp_t gfp_allowed_bits = __GFP_BITS_MASK & ~(__GFP_RECLAIM | __GFP_IO | __GFP_FS);

extern "C" struct page *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int, void *)
{
	gfp &= gfp_allowed_bits;
	int highest = gfp_zone(gfp), mt = gfp_migratetype(gfp);
	struct page *page;
	unsigned int alloc_flags;

	if (order > MAX_PAGE_ORDER) {
		WARN_ON_ONCE(!(gfp & __GFP_NOWARN));
		return nullptr;
	}
	page = get_page_from_freelist(gfp, order, ALLOC_WMARK_LOW, highest, mt);
	if (page)
		return page;

	/* Slow path: dip to the min watermark, and below it for high-priority callers. */
	alloc_flags = ALLOC_WMARK_MIN;
	if (gfp & __GFP_HIGH)
		alloc_flags |= ALLOC_MIN_RESERVE;
	page = get_page_from_freelist(gfp, order, alloc_flags, highest, mt);
	if (page)
		return page;
	/* Drained per-CPU pages may complete a higher-order block. */
	drain_all_pages(nullptr);
	page = get_page_from_freelist(gfp, order, alloc_flags, highest, mt);
	if (page)
		return page;
	/*
	 * Not built yet: reclaim and compaction; nothing can be freed on the caller's behalf, so the
	 * allocation fails here. A caller that cannot fail may use the reserves.
	 */
	if (gfp & (__GFP_NOFAIL | __GFP_MEMALLOC)) {
		page = get_page_from_freelist(gfp, order, ALLOC_NO_WATERMARKS, highest, mt);
		if (page)
			return page;
	}
	warn_alloc(gfp, order);
	return nullptr;
}

extern "C" struct page *alloc_pages_noprof(gfp_t gfp, unsigned int order)
{
	return __alloc_pages_noprof(gfp, order, 0, nullptr);
}

extern "C" unsigned long get_free_pages_noprof(gfp_t gfp, unsigned int order)
{
	struct page *page = alloc_pages_noprof(gfp & ~__GFP_HIGHMEM, order);

	return page ? (unsigned long)page_address(page) : 0;
}

extern "C" unsigned long get_zeroed_page_noprof(gfp_t gfp)
{
	return get_free_pages_noprof(gfp | __GFP_ZERO, 0);
}

static unsigned int get_order(size_t size)
{
	unsigned int order = 0;

	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

extern "C" void *alloc_pages_exact_noprof(size_t size, gfp_t gfp)
{
	unsigned int order = get_order(size);
	unsigned long addr;

	if (order > MAX_PAGE_ORDER)
		return nullptr;
	/* The block is split into single pages below: it cannot be a folio. */
	if (WARN_ON_ONCE(gfp & __GFP_COMP))
		gfp &= ~__GFP_COMP;
	addr = get_free_pages_noprof(gfp, order);
	if (!addr)
		return nullptr;
	/* Split the block into single pages and give back the tail beyond size. */
	struct page *page = virt_to_page((void *)addr);
	unsigned long used = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	for (unsigned long i = 1; i < (1UL << order); i++)
		set_page_count(page + i, 1);
	for (unsigned long i = used; i < (1UL << order); i++)
		__free_pages(page + i, 0);
	return (void *)addr;
}

extern "C" void free_pages_exact(void *virt, size_t size)
{
	struct page *page = virt_to_page(virt);
	unsigned long n = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;

	for (unsigned long i = 0; i < n; i++)
		__free_pages(page + i, 0);
}

/* ---- Zones ------------------------------------------------------------------------------------- */

extern "C" void zone_pcp_init(struct zone *zone)
{
	zone->per_cpu_pageset = &boot_pageset;
	zone->pageset_high_min = 0;
	zone->pageset_high_max = 0;
	zone->pageset_batch = 1;
}

extern "C" void init_currently_empty_zone(struct zone *zone, unsigned long start_pfn, unsigned long)
{
	struct pglist_data *pgdat = zone->zone_pgdat;
	int idx = zone_idx(zone);

	if (idx + 1 > pgdat->nr_zones)
		pgdat->nr_zones = idx + 1;
	zone->zone_start_pfn = start_pfn;
	for (auto &area : zone->free_area) {
		for (auto &list : area.free_list)
			INIT_LIST_HEAD(&list);
		area.nr_free = 0;
	}
	zone->initialized = 1;
}

extern "C" void build_zonelists(pg_data_t *pgdat)
{
	struct zoneref *zr = pgdat->node_zonelists[0]._zonerefs;

	for (int idx = MAX_NR_ZONES - 1; idx >= 0; idx--) {
		struct zone *zone = &pgdat->node_zones[idx];

		if (populated_zone(zone)) {
			zr->zone = zone;
			zr->zone_idx = idx;
			zr++;
		}
	}
	zr->zone = nullptr;
	zr->zone_idx = 0;
}

extern "C" unsigned long nr_free_zone_pages(int offset)
{
	unsigned long sum = 0;

	for (struct zoneref *z = contig_page_data.node_zonelists[0]._zonerefs; z->zone; z++) {
		unsigned long size = zone_managed_pages(z->zone);
		unsigned long high = high_wmark_pages(z->zone) + z->zone->watermark_boost;

		if (z->zone_idx <= offset && size > high)
			sum += size - high;
	}
	return sum;
}

extern "C" unsigned long nr_free_buffer_pages(void)
{
	return nr_free_zone_pages(gfp_zone(GFP_USER));
}

extern "C" void build_all_zonelists(pg_data_t *pgdat)
{
	unsigned long total;

	if (!pgdat)
		pgdat = NODE_DATA(0);
	build_zonelists(pgdat);
	pageset_init(&boot_pageset);
	total = nr_free_zone_pages(ZONE_MOVABLE);
	/* Grouping needs at least one pageblock per movability type to be worth it. */
	page_group_by_mobility_disabled = total < pageblock_nr_pages * 4;
	pr_info("Built %u zonelists, mobility grouping %s.  Total pages: %ld\n", 1u,
	        page_group_by_mobility_disabled ? "off" : "on", (long)total);
}

/* ---- Watermarks, reserves and per-CPU sizing --------------------------------------------------- */

static void calculate_totalreserve_pages(void)
{
	struct zone *zone;
	unsigned long total = 0;

	for_each_zone(zone) {
		long max = 0;

		for (long r : zone->lowmem_reserve)
			if (r > max)
				max = r;
		unsigned long r = (unsigned long)max + high_wmark_pages(zone) + zone->watermark_boost;
		total += min(r, zone_managed_pages(zone));
	}
	contig_page_data.totalreserve_pages = total;
	totalreserve_pages = total;
}

extern "C" void setup_per_zone_lowmem_reserve(void)
{
	struct zone *zones = contig_page_data.node_zones;

	for (int i = 0; i < ZONE_MOVABLE; i++) {
		int ratio = lowmem_reserve_ratio[i];
		unsigned long running = 0;

		for (int j = i + 1; j < MAX_NR_ZONES; j++) {
			running += zone_managed_pages(&zones[j]);
			zones[i].lowmem_reserve[j] =
				(ratio <= 0 || !managed_zone(&zones[i])) ? 0 : (long)(running / (unsigned long)ratio);
		}
	}
	calculate_totalreserve_pages();
}

static int zone_batchsize(struct zone *zone)
{
	unsigned long b = min(zone_managed_pages(zone) / 1024, 256UL) / 4;
	unsigned long p = 1;

	if (b < 1)
		b = 1;
	while (p * 2 <= b + b / 2)
		p *= 2;
	return max((int)p - 1, 1);
}

static int zone_highsize(struct zone *zone, int batch)
{
	int total = (int)(low_wmark_pages(zone) + zone->watermark_boost);

	/* One CPU runs: the online CPUs share the whole total. */
	return max(total, batch * 4);
}

extern "C" void zone_set_pageset_high_and_batch(struct zone *zone, int)
{
	int batch = zone_batchsize(zone);
	int high_min = zone_highsize(zone, batch);
	int high_max = high_min;
	struct per_cpu_pages *pcp;

	if (zone->pageset_high_min == high_min && zone->pageset_high_max == high_max &&
	    zone->pageset_batch == batch)
		return;
	zone->pageset_high_min = high_min;
	zone->pageset_high_max = high_max;
	zone->pageset_batch = batch;
	pcp = zone->per_cpu_pageset;
	if (pcp && pcp != &boot_pageset) {
		pcp->high_min = high_min;
		pcp->high_max = high_max;
		pcp->high = high_max;
		pcp->batch = batch;
	}
}

extern "C" void setup_zone_pageset(struct zone *zone)
{
	struct per_cpu_pages *pcp = &zone_pagesets[zone_idx(zone)];

	pageset_init(pcp);
	zone->per_cpu_pageset = pcp;
	/* Force the new record to take the zone's sizing. */
	zone->pageset_batch = 0;
	zone_set_pageset_high_and_batch(zone, 0);
}

extern "C" void setup_per_zone_wmarks(void)
{
	unsigned long pages_min = (unsigned long)min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	struct zone *zone;

	for_each_zone(zone)
		if (zone_idx(zone) != ZONE_MOVABLE)
			lowmem_pages += zone_managed_pages(zone);

	for_each_zone(zone) {
		unsigned long managed = zone_managed_pages(zone);
		unsigned long tmp = lowmem_pages ? pages_min * managed / lowmem_pages : 0;
		unsigned long flags, min, step;

		spin_lock_irqsave(&zone->lock, flags);
		if (zone_idx(zone) == ZONE_MOVABLE)
			min = clamp(managed / 1024, 32UL, 128UL);
		else
			min = tmp;
		step = max(tmp / 4, (managed / 10000) * (unsigned long)watermark_scale_factor +
		                            ((managed % 10000) * (unsigned long)watermark_scale_factor) / 10000);
		zone->watermark_boost = 0;
		zone->_watermark[WMARK_MIN] = min;
		zone->_watermark[WMARK_LOW] = min + step;
		zone->_watermark[WMARK_HIGH] = min + 2 * step;
		zone->_watermark[WMARK_PROMO] = min + 3 * step;
		spin_unlock_irqrestore(&zone->lock, flags);
	}
	calculate_totalreserve_pages();
	for_each_zone(zone)
		zone_set_pageset_high_and_batch(zone, 0);
}

static void calculate_min_free_kbytes(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	int new_min = (int)int_sqrt(lowmem_kbytes * 16);

	if (new_min > user_min_free_kbytes)
		min_free_kbytes = clamp(new_min, 128, 262144);
	else
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
		        new_min, user_min_free_kbytes);
}

extern "C" void init_per_zone_wmark_min(void)
{
	calculate_min_free_kbytes();
	setup_per_zone_wmarks();
	setup_per_zone_lowmem_reserve();
}

extern "C" void __init setup_per_cpu_pageset(void)
{
	struct zone *zone;

	for_each_populated_zone(zone)
		setup_zone_pageset(zone);
	/* Not built yet: initcalls; the watermarks that would follow as one are set here. */
	init_per_zone_wmark_min();
}

// Not built yet: the page allocator; no frame is known to be unusable.
extern "C" unsigned long lowest_usable_pfn(void)
{
	return 0;
}
