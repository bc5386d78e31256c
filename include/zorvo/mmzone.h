/* Memory zones of the single node, their free areas and per-CPU page lists. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/list.h>
#include <zorvo/spinlock.h>
#include <zorvo/mm_types.h>
#include <zorvo/pageblock-flags.h>
#include <asm/page_types.h>

#define MAX_PAGE_ORDER 10
#define NR_PAGE_ORDERS (MAX_PAGE_ORDER + 1)
#define MAX_ORDER_NR_PAGES (1UL << MAX_PAGE_ORDER)
#define pageblock_order MAX_PAGE_ORDER
#define pageblock_nr_pages (1UL << pageblock_order)
#define PAGE_ALLOC_COSTLY_ORDER 3

enum migratetype {
	MIGRATE_UNMOVABLE,
	MIGRATE_MOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_PCPTYPES,
	MIGRATE_HIGHATOMIC = MIGRATE_PCPTYPES,
	MIGRATE_ISOLATE,
	MIGRATE_TYPES
};

/* Per-CPU lists: one per (movability, order) for orders up to the costly order. */
#define NR_PCP_LISTS (MIGRATE_PCPTYPES * (PAGE_ALLOC_COSTLY_ORDER + 1))

enum zone_type { ZONE_DMA, ZONE_DMA32, ZONE_NORMAL, ZONE_MOVABLE, __MAX_NR_ZONES };
#define MAX_NR_ZONES __MAX_NR_ZONES

enum zone_watermarks { WMARK_MIN, WMARK_LOW, WMARK_HIGH, WMARK_PROMO, NR_WMARK };
#define ALLOC_WMARK_MIN WMARK_MIN
#define ALLOC_WMARK_LOW WMARK_LOW
#define ALLOC_WMARK_HIGH WMARK_HIGH
#define ALLOC_NO_WATERMARKS 0x04
#define ALLOC_WMARK_MASK (ALLOC_NO_WATERMARKS - 1)
#define ALLOC_HARDER 0x10
#define ALLOC_MIN_RESERVE 0x20
#define ALLOC_HIGHATOMIC 0x40

enum zone_stat_item {
	NR_FREE_PAGES,
	NR_ZONE_LRU_BASE,
	NR_ZONE_INACTIVE_ANON = NR_ZONE_LRU_BASE,
	NR_ZONE_ACTIVE_ANON,
	NR_ZONE_INACTIVE_FILE,
	NR_ZONE_ACTIVE_FILE,
	NR_ZONE_UNEVICTABLE,
	NR_ZONE_WRITE_PENDING,
	NR_MLOCK,
	NR_BOUNCE,
	NR_ZSPAGES,
	NR_FREE_CMA_PAGES,
	NR_UNACCEPTED,
	NR_VM_ZONE_STAT_ITEMS
};

/* Node counters, in the order their names are printed. The two slab items are given in bytes. */
enum node_stat_item {
	NR_LRU_BASE,
	NR_INACTIVE_ANON = NR_LRU_BASE,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	NR_SLAB_RECLAIMABLE_B,
	NR_SLAB_UNRECLAIMABLE_B,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	WORKINGSET_NODES,
	WORKINGSET_REFAULT_ANON,
	WORKINGSET_REFAULT_FILE,
	WORKINGSET_ACTIVATE_ANON,
	WORKINGSET_ACTIVATE_FILE,
	WORKINGSET_RESTORE_ANON,
	WORKINGSET_RESTORE_FILE,
	WORKINGSET_NODERECLAIM,
	NR_ANON_PAGES,
	NR_MAPPED,
	NR_FILE_PAGES,
	NR_DIRTY,
	NR_WRITEBACK,
	NR_WRITEBACK_TEMP,
	NR_SHMEM,
	NR_SHMEM_HUGEPAGES,
	NR_SHMEM_PMDMAPPED,
	NR_FILE_HUGEPAGES,
	NR_FILE_PMDMAPPED,
	NR_ANON_TRANSPARENT_HUGEPAGES,
	NR_VMSCAN_WRITE,
	NR_VMSCAN_IMMEDIATE_RECLAIM,
	NR_DIRTIED,
	NR_WRITTEN,
	NR_THROTTLED_WRITTEN,
	NR_KERNEL_MISC_RECLAIMABLE,
	NR_FOLL_PIN_ACQUIRED,
	NR_FOLL_PIN_RELEASED,
	NR_KERNEL_STACK,
	NR_PAGE_TABLE_PAGES,
	NR_SEC_PAGE_TABLE_PAGES,
	NR_IOMMU_PAGES,
	NR_SWAPCACHED,
	PGDEMOTE_KSWAPD,
	PGDEMOTE_DIRECT,
	PGDEMOTE_KHUGEPAGED,
	NR_VM_NODE_STAT_ITEMS
};
static_assert(NR_VM_NODE_STAT_ITEMS == 45 && NR_SLAB_RECLAIMABLE_B == 5, "node counter order");

/* One CPU's not yet folded part of a zone's (a node's) counters. */
struct per_cpu_zonestat {
	s8 vm_stat_diff[NR_VM_ZONE_STAT_ITEMS];
	s8 stat_threshold;
};
struct per_cpu_nodestat {
	s8 stat_threshold;
	s8 vm_node_stat_diff[NR_VM_NODE_STAT_ITEMS];
};

struct free_area {
	struct list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free;
};

struct per_cpu_pages {
	int count; /* pages on the lists */
	int high;  /* above this, give batch pages back */
	int high_min;
	int high_max;
	int batch; /* pages moved to or from the buddy lists at once */
	u8 flags;        /* PCP_FLAG_* */
	u8 alloc_factor; /* order-0 refills take batch << alloc_factor pages */
	int free_count;  /* pages freed lately without an allocation in between */
	struct list_head lists[NR_PCP_LISTS];
};
/* The previous free on this CPU was of order 1 to 3. */
#define PCP_FLAG_PREV_HIGH_ORDER_FREE 0x1
/* This CPU's share of the data cache holds more than three batches. */
#define PCP_FLAG_HIGH_BATCH 0x2

/* Bits of zone->flags. */
enum zone_flags {
	ZONE_BOOSTED_WATERMARK, /* a boost should wake background reclaim */
	ZONE_RECLAIM_ACTIVE,    /* reclaim is working on the zone */
	ZONE_BELOW_HIGH,        /* the zone failed its high watermark */
};

struct pglist_data;

struct zone {
	unsigned long _watermark[NR_WMARK];
	unsigned long watermark_boost;
	/* Both protected by lock (read without it only as a hint). */
	unsigned long nr_reserved_highatomic;
	unsigned long nr_free_highatomic;
	long lowmem_reserve[MAX_NR_ZONES];
	struct pglist_data *zone_pgdat;
	/* Per-CPU pointers once the zone has its own records (before that, the boot record / none). */
	struct per_cpu_pages *per_cpu_pageset;
	struct per_cpu_zonestat *per_cpu_zonestats;
	/* Free-page reads below this are made exact (0: the cheap read is always close enough). */
	unsigned long percpu_drift_mark;
	int pageset_high_min;
	int pageset_high_max;
	int pageset_batch;
	unsigned long zone_start_pfn;
	long managed_pages;
	unsigned long spanned_pages;
	unsigned long present_pages;
	const char *name;
	int initialized;
	struct free_area free_area[NR_PAGE_ORDERS]; /* protected by lock */
	unsigned long flags;
	spinlock_t lock; /* the buddy lists: free_area and the high-atomic reserve counts */
	bool contiguous;
	long vm_stat[NR_VM_ZONE_STAT_ITEMS];
};

struct zoneref {
	struct zone *zone;
	int zone_idx;
};

struct zonelist {
	struct zoneref _zonerefs[MAX_NR_ZONES + 1];
};

typedef struct pglist_data {
	struct zone node_zones[MAX_NR_ZONES];
	struct zonelist node_zonelists[1];
	int nr_zones;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	unsigned long totalreserve_pages;
	unsigned long flags;
	struct per_cpu_nodestat *per_cpu_nodestats; /* per-CPU pointer; none until the lists exist */
	long vm_stat[NR_VM_NODE_STAT_ITEMS];
} pg_data_t;

/*
 * Memory sections: 2^15 pages (128 MiB) each, up to 2^46 bytes of physical memory. Each present
 * section has its own part of the memory map, so holes between sections cost no descriptors.
 */
#define SECTION_SIZE_BITS 27
#define PFN_SECTION_SHIFT (SECTION_SIZE_BITS - PAGE_SHIFT)
#define PAGES_PER_SECTION (1UL << PFN_SECTION_SHIFT)
#define MAX_PHYSMEM_BITS 46
#define NR_MEM_SECTIONS (1UL << (MAX_PHYSMEM_BITS - SECTION_SIZE_BITS))
#define SECTIONS_PER_ROOT 256UL
#define NR_SECTION_ROOTS (NR_MEM_SECTIONS / SECTIONS_PER_ROOT)

#define SECTION_MARKED_PRESENT 0x1UL
#define SECTION_HAS_MEM_MAP 0x2UL
#define SECTION_IS_ONLINE 0x4UL
#define SECTION_IS_EARLY 0x8UL
#define SECTION_MAP_MASK (~0xfUL)
#define SECTION_NID_SHIFT 4

/* A section's pageblock flags: NR_PAGEBLOCK_BITS for each of its pageblocks, in 64-bit words. */
#define SECTION_BLOCKFLAGS_BITS ((PAGES_PER_SECTION >> pageblock_order) * NR_PAGEBLOCK_BITS)

struct mem_section_usage {
	void *rcu[2];
	unsigned long pageblock_flags[SECTION_BLOCKFLAGS_BITS / 64];
};
static_assert(sizeof(struct mem_section_usage) == 32, "a usage record is 32 bytes");

struct mem_section {
	/* Flags in the low 4 bits; above them the node, then (map - start pfn) once the map exists. */
	unsigned long section_mem_map;
	struct mem_section_usage *usage;
};

__BEGIN_C
extern struct mem_section **mem_section;
extern struct pglist_data contig_page_data;
extern int page_group_by_mobility_disabled;
extern const char *const zone_names[MAX_NR_ZONES];
__END_C

/* Zone layout of the node (mm/mm_init.cpp). */
__BEGIN_C
extern int movable_zone;
extern bool mirrored_kernelcore;
void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn);
unsigned long __absent_pages_in_range(int nid, unsigned long start_pfn, unsigned long end_pfn);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
unsigned long node_map_pfn_alignment(void);
/* The first page of [start_pfn, end_pfn) if both ends have descriptors in zone, else NULL. */
struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone);
void set_zone_contiguous(struct zone *zone);
__END_C

#define NODE_DATA(nid) (&contig_page_data)
#define zone_idx(zone) ((int)((zone) - (zone)->zone_pgdat->node_zones))

static inline unsigned long zone_end_pfn(const struct zone *zone)
{
	return zone->zone_start_pfn + zone->spanned_pages;
}
static inline bool zone_spans_pfn(const struct zone *zone, unsigned long pfn)
{
	return zone->zone_start_pfn <= pfn && pfn < zone_end_pfn(zone);
}
static inline bool populated_zone(const struct zone *zone) { return zone->present_pages != 0; }
static inline bool managed_zone(const struct zone *zone) { return zone->managed_pages > 0; }
static inline unsigned long zone_managed_pages(const struct zone *zone)
{
	return (unsigned long)zone->managed_pages;
}
static inline unsigned long min_wmark_pages(const struct zone *z) { return z->_watermark[WMARK_MIN]; }
static inline unsigned long low_wmark_pages(const struct zone *z) { return z->_watermark[WMARK_LOW]; }
static inline unsigned long high_wmark_pages(const struct zone *z) { return z->_watermark[WMARK_HIGH]; }
static inline unsigned long wmark_pages(const struct zone *z, int i) { return z->_watermark[i]; }

#define for_each_zone(zone)                                                                           \
	for (zone = contig_page_data.node_zones; zone < contig_page_data.node_zones + MAX_NR_ZONES;    \
	     zone++)
#define for_each_populated_zone(zone)                                                                 \
	for_each_zone(zone) if (!populated_zone(zone)) {} else
#define for_each_migratetype_order(order, type)                                                       \
	for (order = 0; order < NR_PAGE_ORDERS; order++)                                              \
		for (type = 0; type < MIGRATE_TYPES; type++)
