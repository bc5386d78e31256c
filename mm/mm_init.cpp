// Bringing physical memory under the page allocator at boot: zone boundaries, the memory map of
// page descriptors, the hand-over of boot memory and the start-up order of the memory core.
#include <zorvo/bug.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/kstrtox.h>
#include <zorvo/memblock.h>
#include <zorvo/mm.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/slab.h>
#include <zorvo/start_kernel.h>
#include <zorvo/string.h>
#include <zorvo/vmalloc.h>
#include <zorvo/vmstat.h>
#include <asm/sections.h>
#include "internal.h"


static unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES] __initdata;
static unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES] __initdata;
static unsigned long nr_boot_free_kernel __initdata;
static unsigned long nr_boot_free_all __initdata;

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

static void __init memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn)
{
	for (unsigned long pfn = start_pfn; pfn < start_pfn + size; pfn++) {
		struct page *page = pfn_to_page(pfn);

		__init_single_page(page, pfn, zone, nid);
		if (!(pfn & (pageblock_nr_pages - 1)))
			set_pageblock_migratetype(page, MIGRATE_MOVABLE);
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
			memmap_init_range(e - s, nid, (unsigned long)j, s);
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

static unsigned long __init absent_pages_in_range(unsigned long start, unsigned long end)
{
	unsigned long nr = end - start, s, e;
	int i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &s, &e, &nid) {
		s = clamp(s, start, end);
		e = clamp(e, start, end);
		nr -= e - s;
	}
	return nr;
}

static void __init free_area_init_node(void)
{
	pg_data_t *pgdat = NODE_DATA(0);
	unsigned long start_pfn = ~0UL, end_pfn = 0, s, e;
	int i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &s, &e, &nid) {
		start_pfn = min(start_pfn, s);
		end_pfn = max(end_pfn, e);
	}
	if (start_pfn == ~0UL)
		start_pfn = 0;
	pgdat->node_id = 0;
	pgdat->node_start_pfn = start_pfn;
	if (start_pfn == end_pfn)
		pr_info("Initmem setup node %d as memoryless\n", 0);
	else
		pr_info("Initmem setup node %d [mem %#018Lx-%#018Lx]\n", 0, (unsigned long long)start_pfn << PAGE_SHIFT,
		        end_pfn ? ((unsigned long long)end_pfn << PAGE_SHIFT) - 1 : 0);

	pgdat->node_spanned_pages = end_pfn - start_pfn;
	pgdat->node_present_pages = 0;
	for (int j = 0; j < MAX_NR_ZONES; j++) {
		struct zone *zone = &pgdat->node_zones[j];
		unsigned long zs = clamp(arch_zone_lowest_possible_pfn[j], start_pfn, end_pfn);
		unsigned long ze = clamp(arch_zone_highest_possible_pfn[j], start_pfn, end_pfn);
		unsigned long spanned = ze - zs;

		zone->zone_pgdat = pgdat;
		zone->spanned_pages = spanned;
		zone->zone_start_pfn = spanned ? zs : 0;
		zone->present_pages = spanned ? spanned - absent_pages_in_range(zs, ze) : 0;
		zone->managed_pages = (long)zone->present_pages;
		zone->name = zone_names[j];
		spin_lock_init(&zone->lock);
		zone_pcp_init(zone);
		pgdat->node_present_pages += zone->present_pages;
		if (!spanned)
			continue;
		init_currently_empty_zone(zone, zone->zone_start_pfn, spanned);
		unsigned long nblocks = (ALIGN(ze, pageblock_nr_pages) - ALIGN_DOWN(zs, pageblock_nr_pages)) >>
		                        pageblock_order;
		zone->pageblock_flags = (unsigned char *)memblock_alloc(nblocks, 8);
		if (!zone->pageblock_flags)
			panic("%s: Failed to allocate %lu bytes nid=%d\n", __func__, nblocks, 0);
	}

	phys_addr_t ps, pe;
	u64 k;
	for_each_free_mem_range(k, NUMA_NO_NODE, MEMBLOCK_NONE, &ps, &pe, NULL) {
		unsigned long n = PFN_DOWN(pe) > PFN_UP(ps) ? PFN_DOWN(pe) - PFN_UP(ps) : 0;

		nr_boot_free_all += n;
		nr_boot_free_kernel += n;
	}
}

extern "C" void __init free_area_init(unsigned long *max_zone_pfn)
{
	unsigned long start_pfn = PFN_DOWN(memblock_start_of_DRAM());
	unsigned long s, e;
	int i, nid;

	for (int z = 0; z < ZONE_MOVABLE; z++) {
		arch_zone_lowest_possible_pfn[z] = start_pfn;
		arch_zone_highest_possible_pfn[z] = max(max_zone_pfn[z], start_pfn);
		start_pfn = arch_zone_highest_possible_pfn[z];
	}

	pr_info("Zone ranges:\n");
	for (int z = 0; z < ZONE_MOVABLE; z++) {
		pr_cont("  %-8s ", zone_names[z]);
		if (arch_zone_lowest_possible_pfn[z] == arch_zone_highest_possible_pfn[z])
			pr_cont("empty\n");
		else
			pr_cont("[mem %#018Lx-%#018Lx]\n", (unsigned long long)arch_zone_lowest_possible_pfn[z] << PAGE_SHIFT,
			        ((unsigned long long)arch_zone_highest_possible_pfn[z] << PAGE_SHIFT) - 1);
	}
	/* Not built yet: "kernelcore=" and "movablecore="; there is no movable zone. */
	pr_info("Movable zone start for each node\n");
	pr_info("Early memory node ranges\n");
	for_each_mem_pfn_range(i, MAX_NUMNODES, &s, &e, &nid)
		pr_info("  node %3d: [mem %#018Lx-%#018Lx]\n", nid, (unsigned long long)s << PAGE_SHIFT, ((unsigned long long)e << PAGE_SHIFT) - 1);

	free_area_init_node();
	memmap_init();
}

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
	for_each_populated_zone(zone) {
		/* Not built yet: holes inside a zone are not searched; only hole-free zones count. */
		zone->contiguous = zone->spanned_pages == zone->present_pages;
	}
}

static bool _init_on_alloc_enabled_early __initdata;
static bool _init_on_free_enabled_early __initdata;

static int __init early_init_on_alloc(char *buf)
{
	return kstrtobool(buf, &_init_on_alloc_enabled_early);
}
early_param("init_on_alloc", early_init_on_alloc);

static int __init early_init_on_free(char *buf)
{
	return kstrtobool(buf, &_init_on_free_enabled_early);
}
early_param("init_on_free", early_init_on_free);

extern "C" void __init mm_core_init(void)
{
	build_all_zonelists(nullptr);
	/* Not built yet: CPU hotplug states; the boot CPU's lists need no callbacks. */
	init_on_alloc = _init_on_alloc_enabled_early;
	init_on_free = _init_on_free_enabled_early;
	pr_info("mem auto-init: stack:%s, heap alloc:%s, heap free:%s\n", "off", init_on_alloc ? "on" : "off",
	        init_on_free ? "on" : "off");
	if (init_on_free)
		pr_info("mem auto-init: clearing system memory may take some time...\n");
	mem_init();
	kmem_cache_init();
	vmalloc_init();
	/* Not built yet: the later start-up steps. */
	/* Not built yet: a late start-up hook; the memory summary follows the release of boot memory. */
	page_alloc_init_late();
}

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
