// The buddy page allocator: free areas per zone and order, the per-CPU page lists in front of
// them, watermarks and lowmem reserves, and the allocation and freeing calls.
#include <zorvo/jiffies.h>
#include <zorvo/bug.h>
#include <zorvo/cacheinfo.h>
#include <zorvo/cpumask.h>
#include <zorvo/guard.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/lockdep.h>
#include <zorvo/math.h>
#include <zorvo/mutex.h>
#include <zorvo/pagevec.h>
#include <zorvo/panic.h>
#include <zorvo/mm.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/sched/clock.h>
#include <zorvo/sched.h>
#include <zorvo/smp.h>
#include <zorvo/spinlock.h>
#include <zorvo/sprintf.h>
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
bool check_pages_enabled;
const char *const zone_names[MAX_NR_ZONES] = {"DMA", "DMA32", "Normal", "Movable"};
int min_free_kbytes = 1024;
int watermark_scale_factor = 10;
int lowmem_reserve_ratio[MAX_NR_ZONES] = {256, 256, 32, 0};
/* Shared by every zone until the real per-CPU records exist: high 0 sends every page through. */
struct per_cpu_pages boot_pageset;
}

/* This CPU's lists of the zone; the shared boot record until the zone has its own. */
static struct per_cpu_pages *zone_this_pcp(struct zone *zone)
{
	struct per_cpu_pages *pcp = zone->per_cpu_pageset;

	return pcp == &boot_pageset ? pcp : this_cpu_ptr(pcp);
}

static bool zone_flag(const struct zone *zone, int bit)
{
	return __atomic_load_n(&zone->flags, __ATOMIC_RELAXED) & (1UL << bit);
}
static void zone_flag_set(struct zone *zone, int bit)
{
	__atomic_fetch_or(&zone->flags, 1UL << bit, __ATOMIC_RELAXED);
}
static void zone_flag_clear(struct zone *zone, int bit)
{
	__atomic_fetch_and(&zone->flags, ~(1UL << bit), __ATOMIC_RELAXED);
}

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

/* The word of the section's flags that holds pfn's pageblock, and the bit where its flags start. */
static unsigned long *pfnblock_word(unsigned long pfn, unsigned int *bitidx)
{
	struct mem_section *ms = __nr_to_section(pfn >> PFN_SECTION_SHIFT);
	unsigned long idx;

	if (!ms || !ms->usage)
		return nullptr;
	idx = ((pfn & (PAGES_PER_SECTION - 1)) >> pageblock_order) * NR_PAGEBLOCK_BITS;
	*bitidx = (unsigned int)(idx % 64);
	return &ms->usage->pageblock_flags[idx / 64];
}

extern "C" unsigned long get_pfnblock_flags_mask(const struct page *, unsigned long pfn, unsigned long mask)
{
	unsigned int bitidx;
	unsigned long *word = pfnblock_word(pfn, &bitidx);

	if (!word)
		return 0;
	return (__atomic_load_n(word, __ATOMIC_RELAXED) >> bitidx) & mask;
}

extern "C" void set_pfnblock_flags_mask(struct page *, unsigned long flags, unsigned long pfn, unsigned long mask)
{
	unsigned int bitidx;
	unsigned long *word = pfnblock_word(pfn, &bitidx);
	unsigned long old;

	if (WARN_ON_ONCE(!word))
		return;
	mask <<= bitidx;
	flags = (flags << bitidx) & mask;
	/* Neighbouring pageblocks share the word: replace only these bits, whoever else writes. */
	old = __atomic_load_n(word, __ATOMIC_RELAXED);
	while (!__atomic_compare_exchange_n(word, &old, (old & ~mask) | flags, false, __ATOMIC_RELAXED,
	                                    __ATOMIC_RELAXED)) {
	}
}

extern "C" int get_pageblock_migratetype(const struct page *page)
{
	return (int)get_pfnblock_flags_mask(page, page_to_pfn(page), MIGRATETYPE_MASK);
}

extern "C" void set_pageblock_migratetype(struct page *page, int migratetype)
{
	if (page_group_by_mobility_disabled && migratetype < MIGRATE_PCPTYPES)
		migratetype = MIGRATE_UNMOVABLE;
	set_pfnblock_flags_mask(page, (unsigned long)migratetype, page_to_pfn(page), MIGRATETYPE_MASK);
}

/* ---- Buddy lists ------------------------------------------------------------------------------- */

/* Free pages of the zone, and of its high-order atomic reserve when that is where they are. */
static void account_freepages(struct zone *zone, long nr_pages, int migratetype)
{
	__mod_zone_page_state(zone, NR_FREE_PAGES, nr_pages);
	if (migratetype == MIGRATE_HIGHATOMIC)
		zone->nr_free_highatomic += (unsigned long)nr_pages;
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

/*
 * Should a freed block wait at the tail? Yes when its pair's buddy one order up is already free:
 * once the block's own buddy comes back, the two merge twice, so it is better not handed out.
 */
static bool buddy_merge_likely(struct zone *zone, unsigned long pfn, unsigned int order, int fpi_flags)
{
	if (fpi_flags & FPI_TO_TAIL)
		return true;
	if (order >= MAX_PAGE_ORDER - 1)
		return false;
	unsigned long pair_pfn = pfn & ~(1UL << order);
	return page_is_buddy(zone, pair_pfn ^ (1UL << (order + 1)), order + 1);
}

/* Puts a block back, merging it with its free buddies as far as they go. Zone lock held. */
static void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order,
                            int migratetype, int fpi_flags)
{
	lockdep_assert_held(&zone->lock);
	/* Not built yet: compaction; no task waits to capture a block of this order as it comes back. */
	account_freepages(zone, 1L << order, migratetype);
	while (order < MAX_PAGE_ORDER) {
		unsigned long buddy_pfn = pfn ^ (1UL << order);

		if (!page_is_buddy(zone, buddy_pfn, order))
			break;
		del_page_from_free_list(pfn_to_page(buddy_pfn), zone, order);
		pfn &= buddy_pfn;
		page = pfn_to_page(pfn);
		order++;
	}
	add_to_free_list(page, zone, order, migratetype, buddy_merge_likely(zone, pfn, order, fpi_flags));
	/* Not built yet: free-page reporting; there is no one to tell unless FPI_SKIP_REPORT. */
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
	lockdep_assert_held(&zone->lock);
	for (unsigned int current_order = order; current_order < NR_PAGE_ORDERS; current_order++) {
		struct free_area *area = &zone->free_area[current_order];
		struct page *page = list_first_entry_or_null(&area->free_list[mt], struct page, lru);

		if (!page)
			continue;
		del_page_from_free_list(page, zone, current_order);
		expand(zone, page, order, current_order, mt);
		account_freepages(zone, -(1L << order), mt);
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
 * The other movability a request of type mt may borrow from at this order, or -1. can_steal says
 * whether it may also take over the pageblock: always for unmovable and reclaimable requests,
 * and for blocks of half a pageblock or more.
 */
extern "C" int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype,
                                      bool only_stealable, bool *can_steal)
{
	if (!area->nr_free)
		return -1;
	*can_steal = false;
	for (int fallback_mt : fallbacks[migratetype]) {
		if (list_empty(&area->free_list[fallback_mt]))
			continue;
		if (order >= pageblock_order / 2 || migratetype == MIGRATE_UNMOVABLE ||
		    migratetype == MIGRATE_RECLAIMABLE || page_group_by_mobility_disabled) {
			*can_steal = true;
			return fallback_mt;
		}
		if (!only_stealable)
			return fallback_mt;
	}
	return -1;
}

/* Moves every free block of the pageblock at start_pfn to new_mt's lists and retypes it. */
static unsigned long __move_freepages_block(struct zone *zone, unsigned long start_pfn, int new_mt)
{
	lockdep_assert_held(&zone->lock);
	int old_mt = get_pageblock_migratetype(pfn_to_page(start_pfn));
	unsigned long moved = 0;

	for (unsigned long pfn = start_pfn; pfn < start_pfn + pageblock_nr_pages;) {
		struct page *page = pfn_to_page(pfn);

		if (!PageBuddy(page)) {
			pfn++;
			continue;
		}
		unsigned int order = buddy_order(page);
		list_move_tail(&page->lru, &zone->free_area[order].free_list[new_mt]);
		moved += 1UL << order;
		pfn += 1UL << order;
	}
	account_freepages(zone, -(long)moved, old_mt);
	account_freepages(zone, (long)moved, new_mt);
	set_pageblock_migratetype(pfn_to_page(start_pfn), new_mt);
	return moved;
}

/* Is the whole pageblock of pfn inside the zone? */
static bool pageblock_in_zone(const struct zone *zone, unsigned long pfn)
{
	unsigned long start = pfn & ~(pageblock_nr_pages - 1);

	return zone_spans_pfn(zone, start) && zone_spans_pfn(zone, start + pageblock_nr_pages - 1);
}

/*
 * Gives one reserved pageblock back to the request's movability. Unless forced, each zone keeps
 * one. True when free pages changed hands.
 */
extern "C" bool unreserve_highatomic_pageblock(int highest_zoneidx, int migratetype, bool force)
{
	for (struct zoneref *z = contig_page_data.node_zonelists[0]._zonerefs; z->zone; z++) {
		struct zone *zone = z->zone;

		if (z->zone_idx > highest_zoneidx)
			continue;
		if (!force && zone->nr_reserved_highatomic <= pageblock_nr_pages)
			continue;
		spin_irqsave_guard guard(&zone->lock);
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
			struct free_area *area = &zone->free_area[order];
			struct page *page = list_first_entry_or_null(&area->free_list[MIGRATE_HIGHATOMIC], struct page, lru);

			if (!page)
				continue;
			if (get_pageblock_migratetype(page) == MIGRATE_HIGHATOMIC)
				zone->nr_reserved_highatomic -= min(pageblock_nr_pages, zone->nr_reserved_highatomic);
			if (order >= pageblock_order) {
				list_move_tail(&page->lru, &area->free_list[migratetype]);
				account_freepages(zone, -(1L << order), MIGRATE_HIGHATOMIC);
				account_freepages(zone, 1L << order, migratetype);
				set_pageblock_migratetype(page, migratetype);
				return true;
			}
			if (WARN_ON_ONCE(!pageblock_in_zone(zone, page_to_pfn(page))))
				continue;
			if (__move_freepages_block(zone, page_to_pfn(page) & ~(pageblock_nr_pages - 1), migratetype))
				return true;
		}
	}
	return false;
}

/*
 * After a high-order atomic request was served, keep its pageblock for more of the same: up to
 * 1 % of the zone, rounded up to whole pageblocks.
 */
static void reserve_highatomic_pageblock(struct page *page, unsigned int order, struct zone *zone)
{
	unsigned long max_managed = zone_managed_pages(zone) / 100, flags;

	if (max_managed < pageblock_nr_pages)
		return;
	max_managed = (max_managed + pageblock_nr_pages - 1) & ~(pageblock_nr_pages - 1);
	if (zone->nr_reserved_highatomic >= max_managed)
		return;
	spin_lock_irqsave(&zone->lock, flags);
	if (zone->nr_reserved_highatomic < max_managed && get_pageblock_migratetype(page) < MIGRATE_HIGHATOMIC) {
		if (order < pageblock_order) {
			if (pageblock_in_zone(zone, page_to_pfn(page))) {
				__move_freepages_block(zone, page_to_pfn(page) & ~(pageblock_nr_pages - 1),
				                       MIGRATE_HIGHATOMIC);
				zone->nr_reserved_highatomic += pageblock_nr_pages;
			}
		} else {
			for (unsigned long i = 0; i < (1UL << order); i += pageblock_nr_pages)
				set_pageblock_migratetype(page + i, MIGRATE_HIGHATOMIC);
			zone->nr_reserved_highatomic += 1UL << order;
		}
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

/*
 * Not built yet: background reclaim; nothing would ever lower a boosted watermark again, so a
 * fragmenting fallback does not boost.
 */
static void boost_watermark(struct zone *) {}

/*
 * Takes over the pageblock of a foreign free block when enough of it is free or already of the
 * requested kind; then serves the request from it. NULL leaves the block where it was.
 */
extern "C" struct page *try_to_steal_block(struct zone *zone, struct page *page, unsigned int current_order,
                                           unsigned int order, int start_type, unsigned int)
{
	int block_type = get_pageblock_migratetype(page);
	unsigned long free_pages = 0, movable_pages = 0, alike_pages;

	lockdep_assert_held(&zone->lock);
	if (block_type == MIGRATE_HIGHATOMIC)
		return nullptr;
	if (current_order >= pageblock_order) {
		del_page_from_free_list(page, zone, current_order);
		for (unsigned long i = 0; i < (1UL << current_order); i += pageblock_nr_pages)
			set_pageblock_migratetype(page + i, start_type);
		expand(zone, page, order, current_order, start_type);
		account_freepages(zone, -(1L << order), start_type);
		return page;
	}
	boost_watermark(zone);

	unsigned long start_pfn = page_to_pfn(page) & ~(pageblock_nr_pages - 1);
	if (!zone_spans_pfn(zone, start_pfn) || !zone_spans_pfn(zone, start_pfn + pageblock_nr_pages - 1))
		return nullptr;
	for (unsigned long pfn = start_pfn; pfn < start_pfn + pageblock_nr_pages;) {
		struct page *p = pfn_to_page(pfn);

		if (PageBuddy(p)) {
			free_pages += 1UL << buddy_order(p);
			pfn += 1UL << buddy_order(p);
			continue;
		}
		/* On an LRU list, or owned by a driver that can move it. */
		if ((compound_head(p)->flags & (1UL << PG_lru)) || ((unsigned long)p->mapping & 3) == 2)
			movable_pages++;
		pfn++;
	}
	if (start_type == MIGRATE_MOVABLE)
		alike_pages = movable_pages;
	else if (block_type == MIGRATE_MOVABLE)
		alike_pages = pageblock_nr_pages - free_pages - movable_pages;
	else
		alike_pages = 0;
	if (free_pages + alike_pages >= pageblock_nr_pages / 2 || page_group_by_mobility_disabled) {
		__move_freepages_block(zone, start_pfn, start_type);
		return __rmqueue_smallest(zone, order, start_type);
	}
	return nullptr;
}

/* Rights bit of the zone scan: do not break foreign pageblocks (their whole blocks only). */
#define ALLOC_NOFRAGMENT 0x100

/*
 * A request of type start_mt that its own lists cannot serve: first claim a foreign pageblock,
 * largest blocks first, so that it changes owner as a whole; failing that (and unless
 * fragmenting is to be avoided), borrow the smallest foreign block that will do. Not built yet:
 * trace events; neither is traced as fragmentation.
 */
static struct page *__rmqueue_fallback(struct zone *zone, unsigned int order, int start_mt,
                                       unsigned int alloc_flags)
{
	unsigned int min_order = order;
	bool can_steal;
	int fallback_mt;

	lockdep_assert_held(&zone->lock);
	if ((alloc_flags & ALLOC_NOFRAGMENT) && order < pageblock_order)
		min_order = pageblock_order;
	for (int current_order = MAX_PAGE_ORDER; current_order >= (int)min_order; current_order--) {
		struct free_area *area = &zone->free_area[current_order];

		fallback_mt = find_suitable_fallback(area, current_order, start_mt, false, &can_steal);
		if (fallback_mt == -1)
			continue;
		if (!can_steal)
			break;
		struct page *page = list_first_entry(&area->free_list[fallback_mt], struct page, lru);
		page = try_to_steal_block(zone, page, current_order, order, start_mt, alloc_flags);
		if (page)
			return page;
	}
	if (alloc_flags & ALLOC_NOFRAGMENT)
		return nullptr;
	for (unsigned int current_order = order; current_order < NR_PAGE_ORDERS; current_order++) {
		struct free_area *area = &zone->free_area[current_order];

		fallback_mt = find_suitable_fallback(area, current_order, start_mt, false, &can_steal);
		if (fallback_mt == -1)
			continue;
		struct page *page = list_first_entry(&area->free_list[fallback_mt], struct page, lru);
		del_page_from_free_list(page, zone, current_order);
		expand(zone, page, order, current_order, fallback_mt);
		account_freepages(zone, -(1L << order), fallback_mt);
		return page;
	}
	return nullptr;
}

static struct page *__rmqueue(struct zone *zone, unsigned int order, int mt, unsigned int alloc_flags)
{
	struct page *page = __rmqueue_smallest(zone, order, mt);

	if (!page && mt < MIGRATE_PCPTYPES)
		page = __rmqueue_fallback(zone, order, mt, alloc_flags);
	return page;
}

extern "C" void __free_pages_ok(struct page *page, unsigned int order, int fpi_flags)
{
	struct zone *zone = page_zone(page);
	unsigned long flags;

	spin_lock_irqsave(&zone->lock, flags);
	__free_one_page(page, page_to_pfn(page), zone, order, get_pageblock_migratetype(page), fpi_flags);
	spin_unlock_irqrestore(&zone->lock, flags);
	__count_vm_events(PGFREE, 1L << order);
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
static int rmqueue_bulk(struct zone *zone, unsigned int order, int count, int mt, struct list_head *list,
                        unsigned int alloc_flags)
{
	unsigned long flags;
	int i;

	spin_lock_irqsave(&zone->lock, flags);
	for (i = 0; i < count; i++) {
		struct page *page = __rmqueue(zone, order, mt, alloc_flags);

		if (!page)
			break;
		list_add_tail(&page->lru, list);
	}
	spin_unlock_irqrestore(&zone->lock, flags);
	return i;
}

/* Gives count pages from the per-CPU lists back to the buddy lists, oldest first. */
static void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp, unsigned int pindex)
{
	unsigned long flags;

	/* The round robin below steps first: start just before the given list, so it goes first. */
	pindex = (pindex + NR_PCP_LISTS - 1) % NR_PCP_LISTS;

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
			/* Not built yet: trace events; pages drained from the lists are not traced. */
		} while (count > 0 && !list_empty(list));
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

extern "C" void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp)
{
	if (pcp->count)
		free_pcppages_bulk(zone, pcp->count, pcp, 0);
}

/* Empties one CPU's lists of the zone, at most batch << 5 pages per zone-lock hold. */
extern "C" void drain_pages_zone(unsigned int cpu, struct zone *zone)
{
	struct per_cpu_pages *pcp;
	unsigned long flags;

	if (!zone_has_own_pcp(zone))
		return;
	pcp = per_cpu_ptr(zone->per_cpu_pageset, cpu);
	local_irq_save(flags);
	while (pcp->count > 0)
		free_pcppages_bulk(zone, min(pcp->count, max(pcp->batch, 1) << 5), pcp, 0);
	local_irq_restore(flags);
}

extern "C" void drain_pages(unsigned int cpu, struct zone *zone)
{
	struct zone *z;

	if (zone) {
		drain_pages_zone(cpu, zone);
		return;
	}
	for_each_populated_zone(z)
		drain_pages_zone(cpu, z);
}

extern "C" void drain_local_pages(struct zone *zone)
{
	drain_pages(smp_processor_id(), zone);
}

/*
 * Not built yet: remote drains; a CPU's lists are reached from here with only interrupts off,
 * which is enough while the boot CPU is the only one running.
 */
extern "C" void drain_all_pages(struct zone *zone)
{
	unsigned int cpu;

	for_each_online_cpu(cpu)
		drain_pages(cpu, zone);
}

/*
 * Lets a CPU's high shrink by an eighth towards high_min, and gives back what lies above it, one
 * batch at a time. Non-zero while more remains to do.
 */
extern "C" int decay_pcp_high(struct zone *zone, struct per_cpu_pages *pcp)
{
	int todo = 0;

	if (pcp->high > pcp->high_min) {
		pcp->high = max(max(pcp->count - (pcp->batch << 5), pcp->high - (pcp->high >> 3)), pcp->high_min);
		if (pcp->high > pcp->high_min)
			todo++;
	}
	int to_drain = pcp->count - pcp->high;
	if (to_drain > 0) {
		unsigned long flags;

		local_irq_save(flags);
		free_pcppages_bulk(zone, min(to_drain, pcp->batch), pcp, 0);
		local_irq_restore(flags);
		todo++;
	}
	return todo;
}

/* Is the page inside a free block of any order? */
/*
 * Takes a free block off its list for compaction, unless that would leave the zone at or below its
 * min watermark; a block of half a pageblock or more turns its pageblocks movable. Returns the
 * pages taken, or 0. Zone lock held.
 */
extern "C" int __isolate_free_page(struct page *page, unsigned int order)
{
	struct zone *zone = page_zone(page);
	int mt = get_pageblock_migratetype(page);

	lockdep_assert_held(&zone->lock);
	if (!__zone_watermark_ok(zone, 0, min_wmark_pages(zone) + (1UL << order), 0, 0,
	                         (long)zone_page_state(zone, NR_FREE_PAGES)))
		return 0;
	del_page_from_free_list(page, zone, order);
	account_freepages(zone, -(1L << order), mt);
	if (order >= pageblock_order - 1) {
		unsigned long pfn = page_to_pfn(page);

		for (unsigned long off = 0; off < (1UL << order); off += pageblock_nr_pages) {
			unsigned long block_pfn = (pfn + off) & ~(pageblock_nr_pages - 1);

			if (get_pageblock_migratetype(pfn_to_page(block_pfn)) < MIGRATE_HIGHATOMIC &&
			    pageblock_in_zone(zone, block_pfn))
				__move_freepages_block(zone, block_pfn, MIGRATE_MOVABLE);
		}
	}
	return 1 << order;
}

/* Returns a block isolated above, at the tail of its list and unreported. Zone lock held. */
extern "C" void __putback_isolated_page(struct page *page, unsigned int order, int mt)
{
	__free_one_page(page, page_to_pfn(page), page_zone(page), order, mt, FPI_SKIP_REPORT | FPI_TO_TAIL);
}

extern "C" bool is_free_buddy_page(const struct page *page)
{
	unsigned long pfn = page_to_pfn(page);

	for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
		unsigned long head_pfn = pfn & ~((1UL << order) - 1);
		const struct page *head = page - (pfn - head_pfn);

		if (PageBuddy(head) && buddy_order(head) >= order)
			return true;
	}
	return false;
}

/*
 * Per-CPU allocation: with pages on the list this is a pop with interrupts off, no lock and no
 * search; an empty list is refilled with one batch under the zone lock.
 */
/*
 * How many blocks a refill takes: more under sustained allocation (alloc_factor grows with each
 * refill that fits), never more than leaves a batch of room below high.
 */
static int nr_pcp_alloc(struct per_cpu_pages *pcp, struct zone *zone, unsigned int order)
{
	int high = clamp(pcp->high, pcp->high_min, pcp->high_max);
	int batch;

	pcp->high = high;
	/* Caching disabled: one block at a time. */
	if (high < pcp->batch)
		return 1;
	batch = order ? pcp->batch : pcp->batch << pcp->alloc_factor;
	if (pcp->high_min != pcp->high_max && !zone_flag(zone, ZONE_BELOW_HIGH)) {
		high = min(high + batch, pcp->high_max);
		pcp->high = high;
	}
	if (!order) {
		int max_nr_alloc = max(high - pcp->count - pcp->batch, pcp->batch);

		if (batch <= max_nr_alloc && pcp->alloc_factor < 5)
			pcp->alloc_factor++;
		batch = min(batch, max_nr_alloc);
	}
	if (batch > 1)
		batch = max(batch >> order, 2);
	return batch;
}

static struct page *rmqueue_pcplist(struct zone *zone, unsigned int order, int mt, unsigned int alloc_flags)
{
	unsigned long flags;

	local_irq_save(flags);
	struct per_cpu_pages *pcp = zone_this_pcp(zone);
	struct list_head *list = &pcp->lists[order_to_pindex(mt, order)];
	struct page *page = nullptr;

	pcp->free_count >>= 1;
	do {
		if (list_empty(list)) {
			int got = rmqueue_bulk(zone, order, nr_pcp_alloc(pcp, zone, order), mt, list, alloc_flags);

			pcp->count += got << order;
			if (list_empty(list)) {
				page = nullptr;
				break;
			}
		}
		page = list_first_entry(list, struct page, lru);
		list_del(&page->lru);
		pcp->count -= 1 << order;
	} while (check_new_pages(page, order));
	local_irq_restore(flags);
	return page;
}

/* The count above which a free gives pages back; high itself shrinks under pressure. */
static int nr_pcp_high(struct per_cpu_pages *pcp, struct zone *zone, int batch, bool free_high)
{
	int high = clamp(pcp->high, pcp->high_min, pcp->high_max);

	pcp->high = high;
	if (!high)
		return 0;
	if (free_high) {
		pcp->high = max(high - (batch << 5), pcp->high_min);
		return 0;
	}
	/* Reclaim is at work on the zone: keep little here. */
	if (zone_flag(zone, ZONE_RECLAIM_ACTIVE)) {
		pcp->high = max(high - max(pcp->free_count, batch), pcp->high_min);
		return min(batch << 2, pcp->high);
	}
	if (pcp->high_min == pcp->high_max)
		return high;
	if (zone_flag(zone, ZONE_BELOW_HIGH)) {
		pcp->high = max(high - max(pcp->free_count, batch), pcp->high_min);
		return max(pcp->count, pcp->high_min);
	}
	if (pcp->count >= high && pcp->high < pcp->free_count + batch)
		pcp->high = clamp(pcp->free_count + batch, pcp->high_min, pcp->high_max);
	return high;
}

/* How many pages a free above high gives back: more under sustained freeing. */
static int nr_pcp_free(struct per_cpu_pages *pcp, int batch, int high, bool free_high)
{
	int to_free;

	if (free_high)
		return min(pcp->count, batch << 5);
	if (high < batch)
		return 1;
	to_free = pcp->free_count >= high - batch ? high - batch : max(pcp->free_count, batch);
	/* A high of one batch would give back nothing: the list must not grow past it. */
	return max(to_free, 1);
}

static void free_unref_page_commit(struct zone *zone, struct per_cpu_pages *pcp, struct page *page,
                                   int mt, unsigned int order)
{
	unsigned int pindex = order_to_pindex(mt, order);
	int batch = pcp->batch, high;
	bool free_high = false;

	pcp->alloc_factor >>= 1;
	__count_vm_events(PGFREE, 1L << order);
	list_add(&page->lru, &pcp->lists[pindex]);
	pcp->count += 1 << order;

	/*
	 * Two high-order frees in a row look like a large buffer going away: give back a lot at once,
	 * unless this CPU's cache is big enough to keep it.
	 */
	if (order && order <= PAGE_ALLOC_COSTLY_ORDER) {
		free_high = pcp->free_count >= batch && (pcp->flags & PCP_FLAG_PREV_HIGH_ORDER_FREE) &&
		            (!(pcp->flags & PCP_FLAG_HIGH_BATCH) || pcp->count >= batch);
		pcp->flags |= PCP_FLAG_PREV_HIGH_ORDER_FREE;
	} else {
		pcp->flags &= ~PCP_FLAG_PREV_HIGH_ORDER_FREE;
	}
	if (pcp->free_count < (batch << 5))
		pcp->free_count += 1 << order;
	high = nr_pcp_high(pcp, zone, batch, free_high);
	if (pcp->count >= high) {
		free_pcppages_bulk(zone, nr_pcp_free(pcp, batch, high, free_high), pcp, pindex);
		if (zone_flag(zone, ZONE_BELOW_HIGH) &&
		    zone_watermark_ok(zone, 0, high_wmark_pages(zone) + zone->watermark_boost, ZONE_MOVABLE, 0))
			zone_flag_clear(zone, ZONE_BELOW_HIGH);
	}
}

extern "C" void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order,
                              int fpi_flags)
{
	unsigned long flags;

	spin_lock_irqsave(&zone->lock, flags);
	__free_one_page(page, pfn, zone, order, get_pageblock_migratetype(page), fpi_flags);
	spin_unlock_irqrestore(&zone->lock, flags);
	__count_vm_events(PGFREE, 1L << order);
}

/* The free path behind __free_pages: small blocks go to this CPU's lists. */
extern "C" void free_unref_page(struct page *page, unsigned int order)
{
	struct zone *zone = page_zone(page);
	int mt;

	if (!free_pages_prepare(page, order))
		return;
	mt = get_pageblock_migratetype(page);
	/* A reserved high-order pageblock's pages are cached as movable ones. */
	if (mt == MIGRATE_HIGHATOMIC)
		mt = MIGRATE_MOVABLE;
	if (order > PAGE_ALLOC_COSTLY_ORDER || mt >= MIGRATE_PCPTYPES || !zone_has_own_pcp(zone)) {
		free_one_page(zone, page, page_to_pfn(page), order, FPI_NONE);
		return;
	}
	unsigned long flags;

	local_irq_save(flags);
	free_unref_page_commit(zone, zone_this_pcp(zone), page, mt, order);
	local_irq_restore(flags);
}

/* Not built yet: trace events; batched frees are not traced. */
static inline void trace_mm_page_free_batched(struct page *) {}

/*
 * Frees a batch of folios whose last reference is gone, and empties the batch. Small folios go to
 * this CPU's lists of their zones with interrupts kept off across folios of one zone; large ones,
 * and those of a zone without its own lists, straight back to the buddy lists.
 */
extern "C" void free_unref_folios(struct folio_batch *folios)
{
	struct zone *locked_zone = nullptr;
	struct per_cpu_pages *pcp = nullptr;
	unsigned long flags = 0;
	unsigned int i, j;

	for (i = 0, j = 0; i < folios->nr; i++) {
		struct folio *folio = folios->folios[i];
		/* Read before preparing: a folio's order goes with its second page's flags. */
		unsigned int order = folio_order(folio);

		if (!free_pages_prepare(&folio->page, order))
			continue;
		if (order > PAGE_ALLOC_COSTLY_ORDER) {
			free_one_page(page_zone(&folio->page), &folio->page, page_to_pfn(&folio->page), order, FPI_NONE);
			continue;
		}
		/* The order waits in the private word, which preparing has just cleared. */
		folio->page.private_ = order;
		folios->folios[j++] = folio;
	}
	for (i = 0; i < j; i++) {
		struct folio *folio = folios->folios[i];
		struct zone *zone = page_zone(&folio->page);
		unsigned int order = (unsigned int)folio->page.private_;
		int mt = get_pageblock_migratetype(&folio->page);

		folio->page.private_ = 0;
		/* A reserved high-order pageblock's pages are cached as movable ones. */
		if (mt == MIGRATE_HIGHATOMIC)
			mt = MIGRATE_MOVABLE;
		if (zone != locked_zone) {
			if (pcp) {
				local_irq_restore(flags);
				pcp = nullptr;
			}
			locked_zone = nullptr;
			if (zone_has_own_pcp(zone)) {
				local_irq_save(flags);
				pcp = zone_this_pcp(zone);
				locked_zone = zone;
			}
		}
		if (!pcp || mt >= MIGRATE_PCPTYPES) {
			free_one_page(zone, &folio->page, page_to_pfn(&folio->page), order, FPI_NONE);
			continue;
		}
		trace_mm_page_free_batched(&folio->page);
		free_unref_page_commit(zone, pcp, &folio->page, mt, order);
	}
	if (pcp)
		local_irq_restore(flags);
	folio_batch_reinit(folios);
}

extern "C" void __free_pages(struct page *page, unsigned int order)
{
	if (!page)
		return;
	if (WARN_ON_ONCE(page->_refcount <= 0))
		return;
	if (put_page_testzero(page)) {
		free_unref_page(page, order);
		return;
	}
	/*
	 * Someone else holds the first page: free the rest of the block. A folio goes back only as a
	 * whole, with its last reference.
	 */
	if (PageHead(page))
		return;
	while (order-- > 0)
		free_unref_page(page + (1UL << order), order);
}

extern "C" void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(virt_to_page((void *)addr), order);
}

extern "C" void adjust_managed_page_count(struct page *page, long count)
{
	__atomic_add_fetch(&page_zone(page)->managed_pages, count, __ATOMIC_RELAXED);
	totalram_pages_add(count);
}

extern "C" void free_reserved_page(struct page *page)
{
	ClearPageReserved(page);
	init_page_count(page);
	__free_pages(page, 0);
	adjust_managed_page_count(page, 1);
}

/* A non-compound block becomes 2^order single pages, each with its own reference. */
extern "C" void split_page(struct page *page, unsigned int order)
{
	/* A folio's tails belong to its head: splitting one would leave them pointing at it. */
	if (WARN_ON_ONCE(PageHead(page) || PageTail(page)) || WARN_ON_ONCE(!page_ref_count(page)))
		return;
	for (unsigned long i = 1; i < (1UL << order); i++)
		set_page_count(page + i, 1);
	/* Not built yet: the memory controller; there is no charge to split per page. */
}

/* ---- Allocation -------------------------------------------------------------------------------- */

/* Rights that reach into the reserves below the watermark. */
#define ALLOC_RESERVES (ALLOC_MIN_RESERVE | ALLOC_HARDER | ALLOC_HIGHATOMIC)

extern "C" bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
                                    unsigned int alloc_flags, long free_pages)
{
	long min = (long)mark;

	/* The block itself must fit above the mark; the high-order atomic reserve is not ours. */
	free_pages -= (1L << order) - 1;
	if (!(alloc_flags & ALLOC_RESERVES))
		free_pages -= (long)z->nr_free_highatomic;
	else if (alloc_flags & ALLOC_MIN_RESERVE) {
		min -= min / 2;
		/* Non-blocking high-priority requests go further still: 37.5 % of the mark remains. */
		if (alloc_flags & ALLOC_HARDER)
			min -= min / 4;
	}
	if (free_pages <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;
	for (unsigned int o = order; o < NR_PAGE_ORDERS; o++) {
		struct free_area *area = &z->free_area[o];

		if (!area->nr_free)
			continue;
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
			if (!list_empty(&area->free_list[mt]))
				return true;
		if ((alloc_flags & ALLOC_HIGHATOMIC) && !list_empty(&area->free_list[MIGRATE_HIGHATOMIC]))
			return true;
	}
	return false;
}

extern "C" bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark,
                                  int highest_zoneidx, unsigned int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags,
	                           (long)zone_page_state(z, NR_FREE_PAGES));
}

/*
 * The zone scan's test: an order-0 request well clear of the mark passes at once; a
 * high-priority one at the min mark may ignore a boost.
 */
static bool zone_watermark_fast(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
                                unsigned int alloc_flags)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);

	if (!order) {
		long reserved = (alloc_flags & ALLOC_RESERVES) ? 0 : (long)z->nr_free_highatomic;
		long usable = free_pages - min(free_pages, reserved);

		if (usable > (long)mark + z->lowmem_reserve[highest_zoneidx])
			return true;
	}
	if (__zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages))
		return true;
	if (!order && (alloc_flags & ALLOC_MIN_RESERVE) && z->watermark_boost &&
	    (alloc_flags & ALLOC_WMARK_MASK) == WMARK_MIN)
		return __zone_watermark_ok(z, order, z->_watermark[WMARK_MIN], highest_zoneidx, alloc_flags,
		                           free_pages);
	return false;
}

/* Near the drift mark the cheap count may be off by every CPU's difference: sum them. */
extern "C" bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark,
                                       int highest_zoneidx)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);

	if (z->percpu_drift_mark && (unsigned long)free_pages < z->percpu_drift_mark)
		free_pages = (long)zone_page_state_snapshot(z, NR_FREE_PAGES);
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, 0, free_pages);
}

static struct page *rmqueue(struct zone *zone, unsigned int order, int mt, unsigned int alloc_flags)
{
	unsigned long flags;
	struct page *page;

	page = nullptr;
	if (order <= PAGE_ALLOC_COSTLY_ORDER && zone_has_own_pcp(zone))
		page = rmqueue_pcplist(zone, order, mt, alloc_flags);
	if (!page) {
		do {
			page = nullptr;
			spin_lock_irqsave(&zone->lock, flags);
			/* The high-order atomic reserve serves those allowed it first, others in need last. */
			if (alloc_flags & ALLOC_HIGHATOMIC)
				page = __rmqueue_smallest(zone, order, MIGRATE_HIGHATOMIC);
			if (!page)
				page = __rmqueue(zone, order, mt, alloc_flags);
			if (!page && (alloc_flags & ALLOC_HARDER))
				page = __rmqueue_smallest(zone, order, MIGRATE_HIGHATOMIC);
			spin_unlock_irqrestore(&zone->lock, flags);
		} while (page && check_new_pages(page, order));
	}
	if (page)
		__count_zid_vm_events(PGALLOC, zone_idx(zone), 1L << order);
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
	if (order >= 2)
		INIT_LIST_HEAD(folio_deferred_list(page));
}

/* Zeroing and the private word, for blocks taken off the lists by other means (compaction). */
extern "C" void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp)
{
	for (unsigned long i = 0; i < (1UL << order); i++)
		page[i].private_ = 0;
	if ((gfp & __GFP_ZERO || init_on_alloc) && !init_on_free)
		for (unsigned long i = 0; i < (1UL << order); i++)
			clear_page(page_address(page + i));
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
retry:
	for (struct zoneref *z = contig_page_data.node_zonelists[0]._zonerefs; z->zone; z++) {
		struct zone *zone = z->zone;
		struct page *page;

		if (z->zone_idx > highest_zoneidx || !managed_zone(zone))
			continue;
		/* Well above its high watermark the zone needs no closer look; below it, say so. */
		if (!zone_flag(zone, ZONE_BELOW_HIGH)) {
			if (zone_watermark_fast(zone, order, high_wmark_pages(zone) + zone->watermark_boost,
			                        highest_zoneidx, alloc_flags))
				goto try_this_zone;
			zone_flag_set(zone, ZONE_BELOW_HIGH);
		}
		if (!(alloc_flags & ALLOC_NO_WATERMARKS) &&
		    !zone_watermark_fast(zone, order,
		                         wmark_pages(zone, alloc_flags & ALLOC_WMARK_MASK) + zone->watermark_boost,
		                         highest_zoneidx, alloc_flags))
			continue;
try_this_zone:
		page = rmqueue(zone, order, mt, alloc_flags);
		if (page) {
			prep_new_page(page, order, gfp, alloc_flags);
			if (alloc_flags & ALLOC_HIGHATOMIC)
				reserve_highatomic_pageblock(page, order, zone);
			return page;
		}
	}
	/* Every zone refused without breaking a pageblock: try again, allowing it. */
	if (alloc_flags & ALLOC_NOFRAGMENT) {
		alloc_flags &= ~ALLOC_NOFRAGMENT;
		goto retry;
	}
	return nullptr;
}

/*
 * ANDed into every request. Until start-up can block, requests can neither sleep nor start
 * I/O: every defined bit but the I/O, file-system and reclaim bits.
 */
gfp_t gfp_allowed_bits = __GFP_BITS_MASK & ~(__GFP_RECLAIM | __GFP_IO | __GFP_FS);

/*
 * Not built yet: reclaim (the task flag of a task reclaiming memory, which may use the reserves)
 * and interrupt contexts; with neither, only __GFP_MEMALLOC grants the reserves, and
 * __GFP_NOMEMALLOC always refuses them.
 */
extern "C" bool gfp_pfmemalloc_allowed(gfp_t gfp)
{
	return (gfp & (__GFP_MEMALLOC | __GFP_NOMEMALLOC)) == __GFP_MEMALLOC;
}

/* Passes in a row without progress after which a request stops counting on its watermarks. */
#define MAX_RECLAIM_RETRIES 16

/*
 * May another pass succeed although nothing was reclaimed? Yes while some zone would pass its min
 * watermark with its free pages, for up to MAX_RECLAIM_RETRIES passes in a row; after that, or
 * when none would, only if a high-order atomic pageblock could be given back.
 */
static bool should_reclaim_retry(unsigned int order, unsigned int alloc_flags, int highest, int mt,
                                 int *no_progress_loops)
{
	/* Not built yet: reclaim; no pass frees anything, so no pass counts as progress. */
	(*no_progress_loops)++;
	if (*no_progress_loops <= MAX_RECLAIM_RETRIES) {
		for (struct zoneref *z = contig_page_data.node_zonelists[0]._zonerefs; z->zone; z++) {
			struct zone *zone = z->zone;

			if (z->zone_idx > highest || !managed_zone(zone))
				continue;
			/* Not built yet: reclaim; no zone has pages known to be reclaimable. */
			long available = (long)zone_page_state_snapshot(zone, NR_FREE_PAGES);
			if (__zone_watermark_ok(zone, order, min_wmark_pages(zone) + zone->watermark_boost, highest,
			                        alloc_flags, available))
			{
				cond_resched();
				return true;
			}
		}
	}
	return unreserve_highatomic_pageblock(highest, mt, true);
}

/*
 * The last resort before a request fails. Not built yet: the out-of-memory killer and its lock; no
 * victim is ever chosen, so progress is made only for a request that must not fail, which may
 * then take memory below every watermark.
 */
static struct page *__alloc_pages_may_oom(gfp_t gfp, unsigned int order, int highest, int mt, bool *progress)
{
	struct page *page;

	*progress = false;
	/* Memory freed meanwhile elsewhere: a pass at the high watermark catches it. */
	page = get_page_from_freelist((gfp | __GFP_HARDWALL) & ~__GFP_DIRECT_RECLAIM, order, ALLOC_WMARK_HIGH,
	                              highest, mt);
	if (page)
		return page;
	/* Killing does not help costly or low-zone requests, nor while storage cannot be written. */
	if (order > PAGE_ALLOC_COSTLY_ORDER || (gfp & (__GFP_RETRY_MAYFAIL | __GFP_THISNODE)) ||
	    highest < ZONE_NORMAL || (~gfp_allowed_bits & (__GFP_IO | __GFP_FS)))
		return nullptr;
	if (gfp & __GFP_NOFAIL) {
		/* Memory is exhausted and the request cannot fail: say so once. */
		WARN_ON_ONCE(!(gfp & __GFP_NOWARN));
		*progress = true;
		page = get_page_from_freelist(gfp, order, ALLOC_NO_WATERMARKS, highest, mt);
	}
	return page;
}

/*
 * A request the first pass could not serve: lower watermarks, the emergency reserves for those
 * allowed them, retries while a pass could still succeed, and the last resort. A request that
 * must not fail and can wait keeps trying, with the high-priority reserve, until it is served.
 */
static struct page *__alloc_pages_slowpath(gfp_t gfp, unsigned int order, int highest, int mt, void *nodemask)
{
	bool can_reclaim = gfp & __GFP_DIRECT_RECLAIM;
	bool nofail = gfp & __GFP_NOFAIL;
	int no_progress_loops = 0;
	unsigned int alloc_flags;
	struct page *page;
	bool progress;

	/* A request that must not fail should be small, and able to wait for memory to come back. */
	if (nofail) {
		WARN_ON_ONCE(order > 1);
		WARN_ON_ONCE(!can_reclaim);
		/* Not built yet: reclaim; no task can be reclaiming memory itself while it asks for more. */
	}

	/* Dip to the min watermark, and below it for high-priority callers. */
	alloc_flags = ALLOC_WMARK_MIN;
	if (gfp & __GFP_HIGH)
		alloc_flags |= ALLOC_MIN_RESERVE;
	/* A request that cannot wait for reclaim may go further below the mark, unless it declines. */
	if (!can_reclaim && !(gfp & __GFP_NOMEMALLOC)) {
		alloc_flags |= ALLOC_HARDER;
		if (order)
			alloc_flags |= ALLOC_HIGHATOMIC;
	}
	/* Not built yet: background reclaim; there is no thread to wake. */
	page = get_page_from_freelist(gfp, order, alloc_flags, highest, mt);
	if (page)
		return page;
	/* Drained per-CPU pages may complete a higher-order block. */
	drain_all_pages(nullptr);

retry:
	/* Those allowed the emergency reserves use them before anything else is tried. */
	page = get_page_from_freelist(gfp, order, gfp_pfmemalloc_allowed(gfp) ? ALLOC_NO_WATERMARKS : alloc_flags,
	                              highest, mt);
	if (page)
		return page;
	if (!can_reclaim)
		goto nopage;
	/* Not built yet: direct reclaim and compaction; nothing is freed on the caller's behalf. */
	if (gfp & __GFP_NORETRY)
		goto nopage;
	if (order > PAGE_ALLOC_COSTLY_ORDER && !((gfp & __GFP_IO) && (gfp & __GFP_RETRY_MAYFAIL)))
		goto nopage;
	if (should_reclaim_retry(order, alloc_flags, highest, mt, &no_progress_loops))
		goto retry;
	page = __alloc_pages_may_oom(gfp, order, highest, mt, &progress);
	if (page)
		return page;
	if (progress) {
		no_progress_loops = 0;
		goto retry;
	}

nopage:
	if (nofail && can_reclaim) {
		page = get_page_from_freelist(gfp, order, ALLOC_WMARK_MIN | ALLOC_MIN_RESERVE, highest, mt);
		if (page)
			return page;
		cond_resched();
		goto retry;
	}
	warn_alloc(gfp, nodemask, "page allocation failure: order:%u", order);
	return nullptr;
}

extern "C" struct page *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int, void *nodemask)
{
	gfp &= gfp_allowed_bits;
	int highest = gfp_zone(gfp), mt = gfp_migratetype(gfp);
	struct page *page;
	unsigned int alloc_flags;

	if (order > MAX_PAGE_ORDER) {
		WARN_ON_ONCE(!(gfp & __GFP_NOWARN));
		return nullptr;
	}
	/* A request that prefers the normal zone first tries every zone without breaking pageblocks. */
	alloc_flags = ALLOC_WMARK_LOW;
	for (struct zoneref *z = contig_page_data.node_zonelists[0]._zonerefs; z->zone; z++) {
		if (z->zone_idx > highest)
			continue;
		if (z->zone_idx == ZONE_NORMAL)
			alloc_flags |= ALLOC_NOFRAGMENT;
		break;
	}
	/* Not built yet: trace events and the memory controller; nothing is traced or charged. */
	page = get_page_from_freelist(gfp, order, alloc_flags, highest, mt);
	if (page)
		return page;
	return __alloc_pages_slowpath(gfp, order, highest, mt, nodemask);
}

extern "C" struct page *alloc_pages_noprof(gfp_t gfp, unsigned int order)
{
	return __alloc_pages_noprof(gfp, order, 0, nullptr);
}

extern "C" struct folio *__folio_alloc_noprof(gfp_t gfp, unsigned int order, int preferred_nid, void *nodemask)
{
	return (struct folio *)__alloc_pages_noprof(gfp | __GFP_COMP, order, preferred_nid, nodemask);
}

/*
 * Fills page_list (at its head) or the empty slots of page_array with single pages, taken under
 * one check of one zone's watermarks; returns the number of populated entries. Whatever cannot be
 * served that way falls back to one ordinary allocation.
 */
extern "C" unsigned long alloc_pages_bulk_noprof(gfp_t gfp, int preferred_nid, void *nodemask, int nr_pages,
                                                 struct list_head *page_list, struct page **page_array)
{
	int nr_populated = 0, nr_taken = 0;
	struct zone *zone = nullptr;
	struct page *page;

	/* Leading entries already filled are kept and counted. */
	while (page_array && nr_populated < nr_pages && page_array[nr_populated])
		nr_populated++;
	if (nr_pages <= 0 || nr_populated == nr_pages)
		return (unsigned long)nr_populated;
	/* Not built yet: the memory controller; __GFP_ACCOUNT needs no single-page path. */
	if (nr_pages - nr_populated == 1)
		goto failed;

	{
		gfp_t agfp = gfp & gfp_allowed_bits;
		int highest = gfp_zone(agfp), mt = gfp_migratetype(agfp), preferred_idx = -1;

		for (struct zoneref *z = contig_page_data.node_zonelists[0]._zonerefs; z->zone; z++) {
			if (z->zone_idx > highest)
				continue;
			if (preferred_idx < 0)
				preferred_idx = z->zone_idx;
			if (!managed_zone(z->zone))
				continue;
			unsigned long mark = high_wmark_pages(z->zone) + z->zone->watermark_boost + (unsigned long)nr_pages;
			if (zone_watermark_ok(z->zone, 0, mark, preferred_idx, ALLOC_WMARK_LOW)) {
				zone = z->zone;
				break;
			}
		}
		if (!zone)
			goto failed;

		for (; nr_populated < nr_pages; nr_populated++) {
			if (page_array && page_array[nr_populated])
				continue;
			page = rmqueue(zone, 0, mt, ALLOC_WMARK_LOW);
			if (!page) {
				if (!nr_taken)
					goto failed;
				break;
			}
			prep_new_page(page, 0, agfp, 0);
			if (page_list)
				list_add(&page->lru, page_list);
			else
				page_array[nr_populated] = page;
			nr_taken++;
		}
		return (unsigned long)nr_populated;
	}

failed:
	page = __alloc_pages_noprof(gfp, 0, preferred_nid, nodemask);
	if (page) {
		if (page_list)
			list_add(&page->lru, page_list);
		else
			page_array[nr_populated] = page;
		nr_populated++;
	}
	return (unsigned long)nr_populated;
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
	/* Until its records exist, the zone's counters are updated in place. */
	zone->per_cpu_zonestats = nullptr;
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

/* The lowest frame of low memory the allocator may hand out: x86 low memory starts at frame 0. */
extern "C" unsigned long lowest_usable_pfn(void)
{
	return 0;
}
