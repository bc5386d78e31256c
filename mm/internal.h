/* Page allocator internals shared by the memory-core files (and their host tests). */
#pragma once
#include <zorvo/mm.h>
#include <zorvo/sched/clock.h>

/* Flags of the freeing calls. */
#define FPI_NONE 0
#define FPI_SKIP_REPORT 0x1
#define FPI_TO_TAIL 0x2

/* Where released boot memory comes from. */
#define MEMINIT_EARLY 0
#define MEMINIT_HOTPLUG 1

__BEGIN_C
extern struct per_cpu_pages boot_pageset;
extern int min_free_kbytes;
extern bool init_on_alloc;
extern bool init_on_free;
extern int watermark_scale_factor;
extern int lowmem_reserve_ratio[MAX_NR_ZONES];

void __free_pages_ok(struct page *page, unsigned int order, int fpi_flags);
void init_currently_empty_zone(struct zone *zone, unsigned long start_pfn, unsigned long size);
void zone_pcp_init(struct zone *zone);
void pageset_init(struct per_cpu_pages *pcp);
void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online);
void setup_zone_pageset(struct zone *zone);
void __zone_set_pageset_high_and_batch(struct zone *zone, int high_min, int high_max, int batch);
void zone_pcp_disable(struct zone *zone);
void zone_pcp_enable(struct zone *zone);
void zone_pcp_reset(struct zone *zone);
int page_alloc_cpu_online(unsigned int cpu);
int page_alloc_cpu_dead(unsigned int cpu);
int decay_pcp_high(struct zone *zone, struct per_cpu_pages *pcp);
bool is_free_buddy_page(const struct page *page);
int __isolate_free_page(struct page *page, unsigned int order);
void __putback_isolated_page(struct page *page, unsigned int order, int mt);
bool unreserve_highatomic_pageblock(int highest_zoneidx, int migratetype, bool force);
void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp);
int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype, bool only_stealable,
                           bool *can_steal);
struct page *try_to_steal_block(struct zone *zone, struct page *page, unsigned int current_order,
                                unsigned int order, int start_type, unsigned int alloc_flags);
bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
                         unsigned int alloc_flags, long free_pages);
bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx);
void set_pageblock_migratetype(struct page *page, int migratetype);
int get_pageblock_migratetype(const struct page *page);
bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
                       unsigned int alloc_flags);
void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp);
void drain_all_pages(struct zone *zone);
void drain_pages(unsigned int cpu, struct zone *zone);
void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order, int fpi_flags);
struct folio_batch;
void free_unref_folios(struct folio_batch *folios);
/* Page checks (mm/page_check.cpp). */
bool free_pages_prepare(struct page *page, unsigned int order);
bool check_new_pages(struct page *page, unsigned int order);
void build_zonelists(pg_data_t *pgdat);
void setup_per_zone_lowmem_reserve(void);
unsigned long nr_free_pages(void);
void *memmap_alloc(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, int nid, bool exact_nid);
void mminit_verify_pageflags_layout(void);
void mminit_verify_zonelist(void);
struct mem_section *sparse_index_alloc(int nid);
void mm_compute_batch(int overcommit_policy);
__END_C

static inline unsigned int buddy_order(const struct page *page) { return (unsigned int)page->private_; }

/* The deferred-split list head a folio of order 2 or more keeps in its third page. */
static inline struct list_head *folio_deferred_list(struct page *head)
{
	return &((struct folio *)head)->_deferred_list;
}

static inline bool zone_has_own_pcp(const struct zone *zone)
{
	return zone->per_cpu_pageset && zone->per_cpu_pageset != &boot_pageset;
}
