// Bringing physical memory under the page allocator at boot: zone boundaries (the movable zone
// included), the memory map of page descriptors, the hand-over of boot memory, the start-up order
// of the memory core and the boot-time sizing of large hash tables.
#include <zorvo/bug.h>
#include <zorvo/cmdline.h>
#include <zorvo/cpumask.h>
#include <zorvo/crash_dump.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/kstrtox.h>
#include <zorvo/large_hash.h>
#include <zorvo/memblock.h>
#include <zorvo/mm.h>
#include <zorvo/sched.h>
#include <zorvo/sched/mm.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/slab.h>
#include <zorvo/string.h>
#include <zorvo/vmalloc.h>
#include <zorvo/vmstat.h>
#include <asm/pgtable.h>
#include <asm/sections.h>
#include "internal.h"

static unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES] __initdata;
static unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES] __initdata;
/* Free boot memory when the zones are laid out: what hash tables are sized from. */
static unsigned long nr_boot_free_kernel __initdata;
static unsigned long nr_boot_free_all __initdata;

/* "kernelcore=" and "movablecore=": pages, or a percentage of all memory (0: not given). */
static unsigned long required_kernelcore __initdata;
static unsigned long required_kernelcore_percent __initdata;
static unsigned long required_movablecore __initdata;
static unsigned long required_movablecore_percent __initdata;
/* First pfn of the node's movable zone, 0 for none. */
static unsigned long zone_movable_pfn[MAX_NUMNODES] __initdata;

extern "C" {
/* "kernelcore=mirror": the kernel keeps to mirrored memory, the rest above 4 GiB is movable. */
bool mirrored_kernelcore;
/* The zone the movable zone takes its pages from: the highest non-empty one below it. */
int movable_zone;
/* Highest pfn that has a page descriptor initialised. */
unsigned long max_pfn_mapped_in_memmap;
/* Verbosity of the "mminit::" traces ("mminit_loglevel="). */
int mminit_loglevel;
/* How far the committed-memory counter may drift per CPU before it is folded. */
int vm_committed_as_batch = 32;
}

#define MMINIT_VERIFY 0
#define MMINIT_TRACE 2

/* Traces of the memory-map set-up, printed only above their verbosity. */
#define mminit_dprintk(level, prefix, fmt, ...)                                                       \
	do {                                                                                          \
		if (mminit_loglevel > (level))                                                        \
			printk(KERN_DEBUG "mminit::" prefix " " fmt, ##__VA_ARGS__);                  \
	} while (0)

static int __init __maybe_unused set_mminit_loglevel(char *str)
{
	if (!str)
		return -EINVAL;
	return kstrtoint(str, 0, &mminit_loglevel);
}
early_param("mminit_loglevel", set_mminit_loglevel);

static inline bool memblock_is_mirror(const struct memblock_region *r)
{
	return r->flags & MEMBLOCK_MIRROR;
}

static unsigned int ilog2_ul(unsigned long v)
{
	return 63u - (unsigned int)__builtin_clzl(v);
}

static unsigned int size_order(unsigned long size)
{
	return size <= PAGE_SIZE ? 0 : ilog2_ul((size - 1) >> PAGE_SHIFT) + 1;
}

/* ---- Boot options ------------------------------------------------------------------------------ */

/* A byte count (with K/M/G... suffix) stored as pages, or a percentage ("N%") stored as such. */
static int __init cmdline_parse_core(char *p, unsigned long *core, unsigned long *percent)
{
	unsigned long long coremem;
	char *endptr;

	if (!p)
		return -EINVAL;
	coremem = memparse(p, &endptr);
	if (*endptr == '%') {
		/* More than all of memory is warned about but kept: it simply yields no movable zone. */
		WARN_ON(coremem > 100);
		*percent = (unsigned long)coremem;
	} else {
		*core = (unsigned long)(coremem >> PAGE_SHIFT);
		*percent = 0;
	}
	return 0;
}

extern "C" int __init cmdline_parse_kernelcore(char *p)
{
	if (p && !strcmp(p, "mirror")) {
		mirrored_kernelcore = true;
		return 0;
	}
	return cmdline_parse_core(p, &required_kernelcore, &required_kernelcore_percent);
}
early_param("kernelcore", cmdline_parse_kernelcore);

extern "C" int __init cmdline_parse_movablecore(char *p)
{
	return cmdline_parse_core(p, &required_movablecore, &required_movablecore_percent);
}
early_param("movablecore", cmdline_parse_movablecore);

/* ---- Page descriptors -------------------------------------------------------------------------- */

extern "C" void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int)
{
	page->mapping = nullptr;
	page->index = 0;
	page->private_ = 0;
	page->memcg_data = 0;
	page->_refcount = 1;
	page->page_type = PAGE_TYPE_NONE;
	INIT_LIST_HEAD(&page->lru);
	page->flags = (zone & ZONES_MASK) << ZONES_PGSHIFT |
	              ((pfn / PAGES_PER_SECTION) & SECTIONS_MASK) << SECTIONS_PGSHIFT;
}

/*
 * With "kernelcore=mirror" the movable zone spans mirrored memory that belongs to the lower zones:
 * step over such a range. The region last found is kept, as pfns only grow between calls.
 */
static bool __init overlap_memmap_init(unsigned long zone, unsigned long *pfn)
{
	static unsigned long r_idx __initdata;
	const struct memblock_type *mem = &memblock.memory;

	if (!mirrored_kernelcore || zone != ZONE_MOVABLE)
		return false;
	if (r_idx >= mem->cnt || *pfn < memblock_region_memory_base_pfn(&mem->regions[r_idx]) ||
	    *pfn >= memblock_region_memory_end_pfn(&mem->regions[r_idx])) {
		for (r_idx = 0; r_idx < mem->cnt; r_idx++)
			if (*pfn < memblock_region_memory_end_pfn(&mem->regions[r_idx]))
				break;
		/* Past the last region (never indexed beyond the list). */
		if (r_idx >= mem->cnt)
			return false;
	}
	const struct memblock_region *r = &mem->regions[r_idx];
	if (*pfn >= memblock_region_memory_base_pfn(r) && memblock_is_mirror(r)) {
		*pfn = memblock_region_memory_end_pfn(r);
		return true;
	}
	return false;
}

static void __init memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
                                     int context, int migratetype)
{
	unsigned long end_pfn = start_pfn + size;

	if (end_pfn - 1 > max_pfn_mapped_in_memmap)
		max_pfn_mapped_in_memmap = end_pfn - 1;
	for (unsigned long pfn = start_pfn; pfn < end_pfn;) {
		if (context == MEMINIT_EARLY && overlap_memmap_init(zone, &pfn))
			continue;
		struct page *page = pfn_to_page(pfn);

		__init_single_page(page, pfn, zone, nid);
		if (context == MEMINIT_HOTPLUG)
			page->page_type = PGTY_offline << 24;
		if (!(pfn & (pageblock_nr_pages - 1))) {
			set_pageblock_migratetype(page, migratetype);
			cond_resched();
		}
		pfn++;
	}
}

static void __init init_unavailable_range(unsigned long spfn, unsigned long epfn, int zone, int node)
{
	long long pgcnt = 0;

	for (unsigned long pfn = spfn; pfn < epfn; pfn++) {
		/* A pageblock without a memory map has no descriptors to mark. */
		if (!pfn_valid(ALIGN_DOWN(pfn, pageblock_nr_pages))) {
			pfn = ALIGN(pfn + 1, pageblock_nr_pages) - 1;
			continue;
		}
		__init_single_page(pfn_to_page(pfn), pfn, (unsigned long)zone, node);
		SetPageReserved(pfn_to_page(pfn));
		pgcnt++;
	}
	if (pgcnt)
		pr_info("On node %d, zone %s: %lld pages in unavailable ranges\n", node, zone_names[zone], pgcnt);
}

static void __init memmap_init(void)
{
	unsigned long start_pfn, end_pfn, hole_pfn = 0;
	int i, nid, zone_id = 0;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid) {
		for (int j = 0; j < MAX_NR_ZONES; j++) {
			struct zone *zone = &contig_page_data.node_zones[j];
			unsigned long s = max(start_pfn, zone->zone_start_pfn);
			unsigned long e = min(end_pfn, zone_end_pfn(zone));

			if (!populated_zone(zone) || s >= e)
				continue;
			memmap_init_range(e - s, nid, (unsigned long)j, s, MEMINIT_EARLY, MIGRATE_MOVABLE);
			if (hole_pfn < s)
				init_unavailable_range(hole_pfn, s, j, nid);
			hole_pfn = e;
			zone_id = j;
		}
	}
	end_pfn = ALIGN(hole_pfn, PAGES_PER_SECTION);
	if (hole_pfn < end_pfn)
		init_unavailable_range(hole_pfn, end_pfn, zone_id, 0);
}

extern "C" void __init reserve_bootmem_region(phys_addr_t start, phys_addr_t end, int)
{
	for (unsigned long pfn = PFN_DOWN(start); pfn < PFN_UP(end); pfn++)
		if (pfn_valid(pfn))
			SetPageReserved(pfn_to_page(pfn));
}

extern "C" void *__init memmap_alloc(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, int nid,
                                     bool exact_nid)
{
	if (exact_nid)
		return memblock_alloc_exact_nid_raw(size, align, min_addr, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
	return memblock_alloc_try_nid_raw(size, align, min_addr, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
}

/* ---- Releasing boot memory --------------------------------------------------------------------- */

extern "C" void __free_pages_core(struct page *page, unsigned int order, int)
{
	unsigned long nr = 1UL << order;

	for (unsigned long i = 0; i < nr; i++) {
		ClearPageReserved(page + i);
		set_page_count(page + i, 0);
		/* Free pages are zero under "init_on_free": boot memory too, or zeroing requests see garbage. */
		if (init_on_free)
			clear_page(page_address(page + i));
	}
	page_zone(page)->managed_pages += (long)nr;
	/* Not built yet: memory acceptance; all memory counts as accepted. */
	__free_pages_ok(page, order, FPI_TO_TAIL);
}

extern "C" void __init memblock_free_pages(struct page *page, unsigned long, unsigned int order)
{
	/* A frame without a descriptor cannot join the buddy lists. */
	if (!page)
		return;
	__free_pages_core(page, order, MEMINIT_EARLY);
}

/* ---- Node and zone extents --------------------------------------------------------------------- */

extern "C" void __init get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn,
                                             unsigned long *end_pfn)
{
	unsigned long this_start, this_end;
	int i;

	*start_pfn = ~0UL;
	*end_pfn = 0;
	for_each_mem_pfn_range(i, (int)nid, &this_start, &this_end, nullptr) {
		*start_pfn = min(*start_pfn, this_start);
		*end_pfn = max(*end_pfn, this_end);
	}
	if (*start_pfn == ~0UL)
		*start_pfn = 0;
}

extern "C" unsigned long __init __absent_pages_in_range(int nid, unsigned long range_start_pfn,
                                                        unsigned long range_end_pfn)
{
	unsigned long nr_absent = range_end_pfn - range_start_pfn, start_pfn, end_pfn;
	int i;

	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, nullptr) {
		start_pfn = clamp(start_pfn, range_start_pfn, range_end_pfn);
		end_pfn = clamp(end_pfn, range_start_pfn, range_end_pfn);
		nr_absent -= end_pfn - start_pfn;
	}
	return nr_absent;
}

extern "C" unsigned long __init absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	return __absent_pages_in_range(MAX_NUMNODES, start_pfn, end_pfn);
}

extern "C" unsigned long __init node_map_pfn_alignment(void)
{
	unsigned long accl_mask = 0, last_end = 0, start, end, mask;
	int last_nid = NUMA_NO_NODE, i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, &nid) {
		if (start && last_nid >= 0 && last_nid != nid) {
			/* The coarsest alignment of this node's start that still clears the last node's end. */
			mask = ~0UL << __builtin_ctzl(start);
			while (mask && last_end <= (start & (mask << 1)))
				mask <<= 1;
			accl_mask |= mask;
		}
		last_nid = nid;
		last_end = end;
	}
	/* The lowest bit any boundary needs: 0 when no two nodes meet. */
	return ~accl_mask + 1;
}

static unsigned long __init early_calculate_totalpages(void)
{
	unsigned long totalpages = 0, start_pfn, end_pfn;
	int i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid)
		totalpages += end_pfn - start_pfn;
	return totalpages;
}

/* The highest zone below the movable one whose range is not empty lends it its pages. */
static void __init find_usable_zone_for_movable(void)
{
	int zone_index;

	for (zone_index = ZONE_MOVABLE - 1; zone_index > 0; zone_index--)
		if (arch_zone_highest_possible_pfn[zone_index] > arch_zone_lowest_possible_pfn[zone_index])
			break;
	movable_zone = zone_index;
}

/*
 * Where the movable zone starts: after the first required_kernelcore pages of memory that the
 * lower zones keep, or (kernelcore=mirror) at the first unmirrored memory above 4 GiB. Always a
 * multiple of a pageblock, so no free block of boot memory straddles the boundary.
 */
static void __init find_zone_movable_pfns_for_nodes(void)
{
	unsigned long totalpages = early_calculate_totalpages();
	unsigned long usable_startpfn, start_pfn, end_pfn;
	unsigned long kernelcore = required_kernelcore, movablecore = required_movablecore;
	int usable_nodes = 1, nid = 0, i;

	zone_movable_pfn[0] = 0;
	find_usable_zone_for_movable();

	if (mirrored_kernelcore) {
		bool mem_below_4gb_not_mirrored = false;
		struct memblock_region *r;

		if (!memblock_has_mirror()) {
			pr_warn("The system has no mirror memory, ignore kernelcore=mirror.\n");
			return;
		}
		if (is_kdump_kernel()) {
			pr_warn("The system is under kdump, ignore kernelcore=mirror.\n");
			return;
		}
		for_each_mem_region(r) {
			if (memblock_is_mirror(r))
				continue;
			usable_startpfn = memblock_region_memory_base_pfn(r);
			if (usable_startpfn < PHYS_PFN(4UL << 30)) {
				mem_below_4gb_not_mirrored = true;
				continue;
			}
			zone_movable_pfn[0] = zone_movable_pfn[0] ? min(usable_startpfn, zone_movable_pfn[0]) : usable_startpfn;
		}
		if (mem_below_4gb_not_mirrored)
			pr_warn("This configuration results in unmirrored kernel memory.\n");
		goto out2;
	}

	if (required_kernelcore_percent)
		kernelcore = (totalpages * 100 * required_kernelcore_percent) / 10000UL;
	if (required_movablecore_percent)
		movablecore = (totalpages * 100 * required_movablecore_percent) / 10000UL;

	/* Whatever movablecore leaves over is what the kernel must keep, at the least. */
	if (movablecore) {
		movablecore = roundup(movablecore, MAX_ORDER_NR_PAGES);
		movablecore = min(totalpages, movablecore);
		kernelcore = max(kernelcore, totalpages - movablecore);
	}
	if (!kernelcore || kernelcore >= totalpages)
		return;

	usable_startpfn = arch_zone_lowest_possible_pfn[movable_zone];
	for (;;) {
		unsigned long kernelcore_node = kernelcore / (unsigned long)usable_nodes;
		unsigned long kernelcore_remaining = kernelcore_node;

		/* One node: nid 0 takes the whole share. */
		for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, nullptr) {
			unsigned long size_pages;

			start_pfn = max(start_pfn, zone_movable_pfn[nid]);
			if (start_pfn >= end_pfn)
				continue;
			/* Memory below the movable zone's source is the kernel's in any case. */
			if (start_pfn < usable_startpfn) {
				unsigned long kernel_pages = min(end_pfn, usable_startpfn) - start_pfn;

				kernelcore_remaining -= min(kernel_pages, kernelcore_remaining);
				kernelcore -= min(kernel_pages, kernelcore);
				if (end_pfn <= usable_startpfn) {
					zone_movable_pfn[nid] = end_pfn;
					continue;
				}
				start_pfn = usable_startpfn;
			}
			size_pages = min(end_pfn - start_pfn, kernelcore_remaining);
			zone_movable_pfn[nid] = start_pfn + size_pages;
			kernelcore -= min(kernelcore, size_pages);
			kernelcore_remaining -= size_pages;
			if (!kernelcore_remaining)
				break;
		}
		usable_nodes--;
		if (!usable_nodes || kernelcore <= (unsigned long)usable_nodes)
			break;
	}

out2:
	get_pfn_range_for_nid(0, &start_pfn, &end_pfn);
	zone_movable_pfn[0] = ALIGN(zone_movable_pfn[0], MAX_ORDER_NR_PAGES);
	if (zone_movable_pfn[0] >= end_pfn)
		zone_movable_pfn[0] = 0;
}

/* Clip a zone to the movable zone: the lower zones end where it begins. */
static void __init adjust_zone_range_for_zone_movable(int nid, unsigned long zone_type,
                                                      unsigned long node_end_pfn, unsigned long *zone_start_pfn,
                                                      unsigned long *zone_end_pfn)
{
	if (!zone_movable_pfn[nid])
		return;
	if (zone_type == ZONE_MOVABLE) {
		*zone_start_pfn = zone_movable_pfn[nid];
		*zone_end_pfn = min(node_end_pfn, arch_zone_highest_possible_pfn[movable_zone]);
	} else if (!mirrored_kernelcore && *zone_start_pfn < zone_movable_pfn[nid] &&
	           *zone_end_pfn > zone_movable_pfn[nid]) {
		*zone_end_pfn = zone_movable_pfn[nid];
	} else if (*zone_start_pfn >= zone_movable_pfn[nid]) {
		*zone_start_pfn = *zone_end_pfn;
	}
}

static unsigned long __init zone_spanned_pages_in_node(int nid, unsigned long zone_type,
                                                       unsigned long node_start_pfn, unsigned long node_end_pfn,
                                                       unsigned long *zone_start_pfn, unsigned long *zone_end_pfn)
{
	unsigned long zone_low = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_high = arch_zone_highest_possible_pfn[zone_type];

	*zone_start_pfn = clamp(node_start_pfn, zone_low, zone_high);
	*zone_end_pfn = clamp(node_end_pfn, zone_low, zone_high);
	adjust_zone_range_for_zone_movable(nid, zone_type, node_end_pfn, zone_start_pfn, zone_end_pfn);
	if (*zone_end_pfn <= *zone_start_pfn) {
		*zone_start_pfn = 0;
		*zone_end_pfn = 0;
		return 0;
	}
	return *zone_end_pfn - *zone_start_pfn;
}

static unsigned long __init zone_absent_pages_in_node(int nid, unsigned long zone_type,
                                                      unsigned long zone_start_pfn, unsigned long zone_end_pfn)
{
	unsigned long nr_absent;

	if (zone_start_pfn == zone_end_pfn)
		return 0;
	nr_absent = __absent_pages_in_range(nid, zone_start_pfn, zone_end_pfn);

	/* Mirrored memory belongs to the lower zones, the rest to the movable one. */
	if (mirrored_kernelcore && zone_movable_pfn[nid]) {
		struct memblock_region *r;

		for_each_mem_region(r) {
			unsigned long s = clamp((unsigned long)memblock_region_memory_base_pfn(r), zone_start_pfn, zone_end_pfn);
			unsigned long e = clamp((unsigned long)memblock_region_memory_end_pfn(r), zone_start_pfn, zone_end_pfn);

			if (zone_type == ZONE_MOVABLE && memblock_is_mirror(r))
				nr_absent += e - s;
			if (zone_type == ZONE_NORMAL && !memblock_is_mirror(r))
				nr_absent += e - s;
		}
	}
	return nr_absent;
}

static void __init free_area_init_node(int nid)
{
	pg_data_t *pgdat = NODE_DATA(nid);
	unsigned long start_pfn, end_pfn;

	get_pfn_range_for_nid((unsigned int)nid, &start_pfn, &end_pfn);
	pgdat->node_id = nid;
	pgdat->node_start_pfn = start_pfn;
	pgdat->nr_zones = 0;
	if (start_pfn == end_pfn)
		pr_info("Initmem setup node %d as memoryless\n", nid);
	else
		pr_info("Initmem setup node %d [mem %#018Lx-%#018Lx]\n", nid, (unsigned long long)start_pfn << PAGE_SHIFT,
		        end_pfn ? ((unsigned long long)end_pfn << PAGE_SHIFT) - 1 : 0);

	pgdat->node_spanned_pages = end_pfn - start_pfn;
	pgdat->node_present_pages = 0;
	for (int j = 0; j < MAX_NR_ZONES; j++) {
		struct zone *zone = &pgdat->node_zones[j];
		unsigned long zs = 0, ze = 0, spanned = 0, absent = 0;

		if (start_pfn != end_pfn) {
			spanned = zone_spanned_pages_in_node(nid, (unsigned long)j, start_pfn, end_pfn, &zs, &ze);
			absent = zone_absent_pages_in_node(nid, (unsigned long)j, zs, ze);
		}
		zone->zone_pgdat = pgdat;
		zone->spanned_pages = spanned;
		zone->zone_start_pfn = zs;
		zone->present_pages = spanned - absent;
		zone->managed_pages = (long)zone->present_pages;
		zone->name = zone_names[j];
		spin_lock_init(&zone->lock);
		zone_pcp_init(zone);
		pgdat->node_present_pages += zone->present_pages;
		if (!spanned)
			continue;
		mminit_dprintk(MMINIT_TRACE, "memmap_init", "Initialising map node %d zone %lu pfns %lu -> %lu\n", nid,
		               (unsigned long)j, zs, ze);
		init_currently_empty_zone(zone, zs, spanned);
	}

	phys_addr_t ps, pe;
	u64 k;
	nr_boot_free_all = nr_boot_free_kernel = 0;
	for_each_free_mem_range(k, NUMA_NO_NODE, MEMBLOCK_NONE, &ps, &pe, NULL) {
		unsigned long n = PFN_DOWN(pe) > PFN_UP(ps) ? PFN_DOWN(pe) - PFN_UP(ps) : 0;

		nr_boot_free_all += n;
		nr_boot_free_kernel += n;
	}
}

extern "C" void __init mminit_verify_pageflags_layout(void)
{
	/* Fields of page->flags, from the top: section, (no node), zone, LRU generation, tier. */
	const int width_section = SECTIONS_WIDTH, width_node = 0, width_zone = ZONES_WIDTH, width_lastcpupid = 0,
	          width_kasantag = 0, width_gen = 3, width_tier = 2, width_flags = __NR_PAGEFLAGS;
	const int shift = 64 - width_section - width_node - width_zone - width_lastcpupid - width_kasantag;

	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_widths",
	               "Section %d Node %d Zone %d Lastcpupid %d Kasantag %d Gen %d Tier %d Flags %d\n", width_section,
	               width_node, width_zone, width_lastcpupid, width_kasantag, width_gen, width_tier, width_flags);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_shifts", "Section %d Node %d Zone %d Lastcpupid %d Kasantag %d\n",
	               width_section, width_node, width_zone, width_lastcpupid, width_kasantag);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_pgshifts",
	               "Section %lu Node %lu Zone %lu Lastcpupid %lu Kasantag %lu\n", (unsigned long)SECTIONS_PGSHIFT,
	               0UL, (unsigned long)ZONES_PGSHIFT, 0UL, 0UL);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_nodezoneid", "Node/Zone ID: %lu -> %lu\n",
	               (unsigned long)ZONES_PGSHIFT, (unsigned long)(ZONES_PGSHIFT + ZONES_WIDTH));
	/* From the top: the id fields, then the LRU generation and tier, then nothing, then the flags. */
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_usage",
	               "location: %d -> %d layout %d -> %d unused %d -> %d page-flags\n", 64, shift, shift,
	               shift - width_gen - width_tier, shift - width_gen - width_tier, width_flags);
	/* The fields must neither overlap each other nor the flag bits. */
	BUILD_BUG_ON(ZONES_PGSHIFT + ZONES_WIDTH > SECTIONS_PGSHIFT);
	BUILD_BUG_ON(SECTIONS_PGSHIFT + SECTIONS_WIDTH > 64);
}

extern "C" void __init free_area_init(unsigned long *max_zone_pfn)
{
	unsigned long start_pfn = PFN_DOWN(memblock_start_of_DRAM());
	unsigned long s, e;
	int i, nid;

	memset(arch_zone_lowest_possible_pfn, 0, sizeof(arch_zone_lowest_possible_pfn));
	memset(arch_zone_highest_possible_pfn, 0, sizeof(arch_zone_highest_possible_pfn));
	for (int z = 0; z < ZONE_MOVABLE; z++) {
		arch_zone_lowest_possible_pfn[z] = start_pfn;
		arch_zone_highest_possible_pfn[z] = max(max_zone_pfn[z], start_pfn);
		start_pfn = arch_zone_highest_possible_pfn[z];
	}
	find_zone_movable_pfns_for_nodes();

	pr_info("Zone ranges:\n");
	for (int z = 0; z < ZONE_MOVABLE; z++) {
		pr_cont("  %-8s ", zone_names[z]);
		if (arch_zone_lowest_possible_pfn[z] == arch_zone_highest_possible_pfn[z])
			pr_cont("empty\n");
		else
			pr_cont("[mem %#018Lx-%#018Lx]\n", (unsigned long long)arch_zone_lowest_possible_pfn[z] << PAGE_SHIFT,
			        ((unsigned long long)arch_zone_highest_possible_pfn[z] << PAGE_SHIFT) - 1);
	}
	pr_info("Movable zone start for each node\n");
	if (zone_movable_pfn[0])
		pr_info("  Node %d: %#018Lx\n", 0, (unsigned long long)zone_movable_pfn[0] << PAGE_SHIFT);
	pr_info("Early memory node ranges\n");
	for_each_mem_pfn_range(i, MAX_NUMNODES, &s, &e, &nid)
		pr_info("  node %3d: [mem %#018Lx-%#018Lx]\n", nid, (unsigned long long)s << PAGE_SHIFT,
		        ((unsigned long long)e << PAGE_SHIFT) - 1);

	mminit_verify_pageflags_layout();
	free_area_init_node(0);
	memmap_init();
}

/* ---- Zone contiguity --------------------------------------------------------------------------- */

extern "C" struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone)
{
	struct page *start_page, *end_page;

	/* end_pfn is one past the range. */
	end_pfn--;
	if (!pfn_valid(start_pfn) || !pfn_valid(end_pfn))
		return nullptr;
	start_page = pfn_to_page(start_pfn);
	if (page_zone(start_page) != zone)
		return nullptr;
	end_page = pfn_to_page(end_pfn);
	if (page_zonenum(start_page) != page_zonenum(end_page))
		return nullptr;
	return start_page;
}

/*
 * A zone is contiguous when every pageblock of its span has descriptors at both ends belonging to
 * it: holes that fall inside a pageblock (initialised as unavailable) do not break it, a hole with
 * no memory map or another zone's pages does. Compaction may then skip per-pageblock checks.
 */
extern "C" void set_zone_contiguous(struct zone *zone)
{
	unsigned long block_start_pfn = zone->zone_start_pfn;
	unsigned long block_end_pfn = ALIGN(block_start_pfn + 1, pageblock_nr_pages);

	zone->contiguous = false;
	for (; block_start_pfn < zone_end_pfn(zone);
	     block_start_pfn = block_end_pfn, block_end_pfn += pageblock_nr_pages) {
		block_end_pfn = min(block_end_pfn, zone_end_pfn(zone));
		if (!__pageblock_pfn_to_page(block_start_pfn, block_end_pfn, zone))
			return;
		cond_resched();
	}
	zone->contiguous = true;
}

/* ---- Late start-up ----------------------------------------------------------------------------- */

static unsigned long __init kib(const char *start, const char *end)
{
	return (unsigned long)(end - start) >> 10;
}

static unsigned long __init overlap_kib(const char *s1, const char *e1, const char *s2, const char *e2)
{
	const char *s = max(s1, s2), *e = min(e1, e2);

	return e > s ? kib(s, e) : 0;
}

extern "C" void __init page_alloc_init_late(void)
{
	unsigned long physpages = 0, managed = 0;
	struct zone *zone;

	for_each_zone(zone) {
		physpages += zone->present_pages;
		managed += zone_managed_pages(zone);
	}
	unsigned long codesize = kib(_stext, _etext);
	unsigned long datasize = kib(_sdata, _edata);
	unsigned long rosize = kib(__start_rodata, __end_rodata);
	unsigned long bss_size = kib(__bss_start, __bss_stop);
	unsigned long init_data_size = kib(__init_begin, __init_end);
	/* A section that holds another is counted without it. */
	codesize -= overlap_kib(_stext, _etext, __start_rodata, __end_rodata) +
	            overlap_kib(_stext, _etext, __init_begin, __init_end);
	datasize -= overlap_kib(_sdata, _edata, __init_begin, __init_end) +
	            overlap_kib(_sdata, _edata, __start_rodata, __end_rodata);
	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, "
	        "%luK bss, %luK reserved, %luK cma-reserved)\n",
	        nr_free_pages() << (PAGE_SHIFT - 10), physpages << (PAGE_SHIFT - 10), codesize, datasize,
	        rosize, init_data_size, bss_size, (physpages - managed) << (PAGE_SHIFT - 10), 0UL);
	for_each_populated_zone(zone)
		set_zone_contiguous(zone);
}

/* ---- Start-up order ---------------------------------------------------------------------------- */

static bool _init_on_alloc_enabled_early __initdata;
static bool _init_on_free_enabled_early __initdata;

static int __init __maybe_unused early_init_on_alloc(char *buf)
{
	return kstrtobool(buf, &_init_on_alloc_enabled_early);
}
early_param("init_on_alloc", early_init_on_alloc);

static int __init __maybe_unused early_init_on_free(char *buf)
{
	return kstrtobool(buf, &_init_on_free_enabled_early);
}
early_param("init_on_free", early_init_on_free);

/* The fallback list, as the "mminit_loglevel=" trace shows it. */
extern "C" void __init mminit_verify_zonelist(void)
{
	pg_data_t *pgdat = NODE_DATA(0);

	if (mminit_loglevel <= MMINIT_VERIFY)
		return;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = &pgdat->node_zones[i];

		if (!populated_zone(zone))
			continue;
		printk(KERN_DEBUG "mminit::zonelist %s %d:%s = ", "general", pgdat->node_id, zone->name);
		for (struct zoneref *z = pgdat->node_zonelists[0]._zonerefs; z->zone; z++)
			if (z->zone_idx <= i)
				pr_cont("%d:%s ", z->zone->zone_pgdat->node_id, z->zone->name);
		pr_cont("\n");
	}
}

extern "C" void __init mm_core_init(void)
{
	build_all_zonelists(nullptr);
	mminit_verify_zonelist();
	/* Not built yet: CPU hotplug states; the boot CPU's lists need no callbacks. */
	init_on_alloc = _init_on_alloc_enabled_early;
	init_on_free = _init_on_free_enabled_early;
	if (_init_on_alloc_enabled_early || _init_on_free_enabled_early)
		check_pages_enabled = true;
	pr_info("mem auto-init: stack:%s, heap alloc:%s, heap free:%s\n", "off", init_on_alloc ? "on" : "off",
	        init_on_free ? "on" : "off");
	if (init_on_free)
		pr_info("mem auto-init: clearing system memory may take some time...\n");
	mem_init();
	kmem_cache_init();
	/* Not built yet: split page-table locks; page tables are guarded by the address space's lock. */
	vmalloc_init();
	pti_init();
	mm_cache_init();
	/* Not built yet: the executable-memory allocator. */
}

/* ---- Large hash tables ------------------------------------------------------------------------- */

/* Above 64 GiB, tables grow by half a step for each fourfold of memory, not linearly. */
#define ADAPT_SCALE_BASE (64UL << 30)
#define ADAPT_SCALE_SHIFT 2
#define ADAPT_SCALE_NPAGES (ADAPT_SCALE_BASE >> PAGE_SHIFT)

extern "C" void *__init alloc_large_system_hash(const char *tablename, unsigned long bucketsize,
                                                unsigned long numentries, int scale, int flags,
                                                unsigned int *_hash_shift, unsigned int *_hash_mask,
                                                unsigned long low_limit, unsigned long high_limit)
{
	unsigned long long max_entries = high_limit;
	unsigned long log2qty, size;
	void *table;
	gfp_t gfp_flags;
	bool virt = false, huge = false;

	if (!numentries) {
		/* Round to the nearest MiB of memory. */
		numentries = ALIGN(nr_boot_free_kernel, (1UL << 20) >> PAGE_SHIFT);
		if (!high_limit && numentries > ADAPT_SCALE_NPAGES) {
			for (unsigned long adapt = ADAPT_SCALE_NPAGES; adapt < numentries; adapt <<= ADAPT_SCALE_SHIFT)
				scale++;
		}
		if (scale > PAGE_SHIFT)
			numentries >>= (scale - PAGE_SHIFT);
		else
			numentries <<= (PAGE_SHIFT - scale);
		/* At least one page's worth of buckets. */
		if (numentries * bucketsize < PAGE_SIZE)
			numentries = PAGE_SIZE / bucketsize;
	}
	/* A bucket larger than a page on a tiny machine still gets one entry, not a count of 0. */
	numentries = max(numentries, 1UL);
	numentries = 1UL << (ilog2_ul(numentries) + ((numentries & (numentries - 1)) ? 1 : 0));

	/* Unbounded tables may take at most 1/16 of memory. */
	if (!max_entries)
		max_entries = (((unsigned long long)nr_boot_free_all << PAGE_SHIFT) >> 4) / bucketsize;
	max_entries = min(max_entries, 0x80000000ULL);
	max_entries = max_entries ? max_entries : 1;
	if (numentries < low_limit)
		numentries = low_limit;
	if (numentries > max_entries)
		numentries = (unsigned long)max_entries;
	log2qty = ilog2_ul(numentries);

	gfp_flags = (flags & HASH_ZERO) ? GFP_ATOMIC | __GFP_ZERO : GFP_ATOMIC;
	for (;;) {
		virt = false;
		size = bucketsize << log2qty;
		if (flags & HASH_EARLY) {
			if (flags & HASH_ZERO)
				table = memblock_alloc(size, SMP_CACHE_BYTES);
			else
				table = memblock_alloc_raw(size, SMP_CACHE_BYTES);
		} else if (size_order(size) > MAX_PAGE_ORDER) {
			table = vmalloc_huge(size, gfp_flags);
			virt = true;
			if (table) {
				struct vm_struct *area = find_vm_area(table);

				huge = area && area->page_order > 0;
			}
		} else {
			table = alloc_pages_exact(size, gfp_flags);
		}
		if (table || size <= PAGE_SIZE || log2qty <= 1)
			break;
		log2qty--;
	}
	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);

	pr_info("%s hash table entries: %ld (order: %d, %lu bytes, %s)\n", tablename, 1L << log2qty,
	        (int)size_order(size), size, virt ? (huge ? "vmalloc hugepage" : "vmalloc") : "linear");
	if (_hash_shift)
		*_hash_shift = (unsigned int)log2qty;
	if (_hash_mask)
		*_hash_mask = (unsigned int)((1UL << log2qty) - 1);
	return table;
}

/* ---- Other start-up services ------------------------------------------------------------------- */

extern "C" unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long pages = 0;
	char *pos = (char *)ALIGN((unsigned long)start, PAGE_SIZE);
	char *stop = (char *)ALIGN_DOWN((unsigned long)end, PAGE_SIZE);

	for (; pos < stop; pos += PAGE_SIZE, pages++) {
		if ((unsigned int)poison <= 0xff)
			memset(pos, poison, PAGE_SIZE);
		free_reserved_page(virt_to_page(pos));
	}
	if (pages && s)
		pr_info("Freeing %s memory: %ldK\n", s, (long)pages << (PAGE_SHIFT - 10));
	return pages;
}

/* One root block of the memory-section table. */
extern "C" struct mem_section *__init sparse_index_alloc(int nid)
{
	struct mem_section *section;
	unsigned long array_size = SECTIONS_PER_ROOT * sizeof(struct mem_section);

	if (slab_is_available())
		return (struct mem_section *)kzalloc_node(array_size, GFP_KERNEL, nid);
	section = (struct mem_section *)memblock_alloc_node(array_size, SMP_CACHE_BYTES, nid);
	if (!section)
		panic("%s: Failed to allocate %lu bytes nid=%d\n", __func__, array_size, nid);
	return section;
}

/* The committed-memory counter folds per-CPU drift at this batch. */
extern "C" void mm_compute_batch(int overcommit_policy)
{
	unsigned long nr = max(num_present_cpus(), 1u);
	long batch = max((long)nr * 2, 32L);
	unsigned long memsized_batch;

	/* Strict accounting ("never overcommit") wants the counter close to exact. */
	if (overcommit_policy == 2)
		memsized_batch = min(totalram_pages() / nr / 256, 0x7fffffffUL);
	else
		memsized_batch = min(totalram_pages() / nr / 4, 0x7fffffffUL);
	vm_committed_as_batch = (int)max((long)memsized_batch, batch);
}

static int __init __maybe_unused mm_compute_batch_init(void)
{
	/* Not built yet: the overcommit sysctl; the default heuristic policy (0) is the current one. */
	mm_compute_batch(0);
	return 0;
}
__define_initcall(mm_compute_batch_init, 0);
