/* Page frames: the memory map, page descriptors and the page allocator's calls. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/gfp.h>
#include <zorvo/mm_types.h>
#include <zorvo/mmzone.h>
#include <zorvo/page-flags.h>
#include <asm/page_types.h>

__BEGIN_C
extern long _totalram_pages;
extern unsigned long totalreserve_pages;

void totalram_pages_add(long count);
void sparse_init(void);
int sparse_index_init(unsigned long section_nr, int nid);
long next_present_section_nr(unsigned long section_nr);
void sparse_init_one_section(unsigned long section_nr, struct page *map, struct mem_section_usage *usage);
void free_area_init(unsigned long *max_zone_pfn);
void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid);
void __free_pages_core(struct page *page, unsigned int order, int context);
void build_all_zonelists(pg_data_t *pgdat);
void page_alloc_init_late(void);
void setup_per_cpu_pageset(void);
void init_per_zone_wmark_min(void);
void setup_per_zone_wmarks(void);
unsigned long nr_free_zone_pages(int offset);
unsigned long nr_free_buffer_pages(void);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);
void free_reserved_page(struct page *page);
void adjust_managed_page_count(struct page *page, long count);
void split_page(struct page *page, unsigned int order);
void free_unref_page(struct page *page, unsigned int order);
bool has_managed_dma(void);
void drain_local_pages(struct zone *zone);
void drain_pages_zone(unsigned int cpu, struct zone *zone);
void clear_page(void *page);
/* The architecture's part: zone limits, and the release of boot memory. */
void paging_init(void);
/* "kernelcore=" and "movablecore=". */
int cmdline_parse_kernelcore(char *p);
int cmdline_parse_movablecore(char *p);
void zone_sizes_init(void);
void mem_init(void);
void copy_page(void *to, void *from);
__END_C

/* Not built yet: memory acceptance for confidential guests; all memory counts as accepted. */
static inline void accept_memory(phys_addr_t, phys_addr_t) {}

static inline unsigned long totalram_pages(void) { return (unsigned long)_totalram_pages; }
static_assert(sizeof(struct page) == 64, "the section map encoding assumes 64-byte descriptors");

static inline struct mem_section *__nr_to_section(unsigned long nr)
{
	struct mem_section *root;

	if (nr >= NR_MEM_SECTIONS || !mem_section)
		return nullptr;
	root = mem_section[nr / SECTIONS_PER_ROOT];
	return root ? &root[nr % SECTIONS_PER_ROOT] : nullptr;
}
static inline struct page *__section_mem_map_addr(const struct mem_section *ms)
{
	return (struct page *)(ms->section_mem_map & SECTION_MAP_MASK);
}
static inline bool pfn_valid(unsigned long pfn)
{
	struct mem_section *ms = __nr_to_section(pfn >> PFN_SECTION_SHIFT);

	return ms && (ms->section_mem_map & SECTION_HAS_MEM_MAP);
}
/* The encoded map already has the section's first frame taken off: add the frame itself. */
static inline struct page *pfn_to_page(unsigned long pfn)
{
	return __section_mem_map_addr(__nr_to_section(pfn >> PFN_SECTION_SHIFT)) + pfn;
}
static inline unsigned long page_to_pfn(const struct page *page)
{
	unsigned long nr = (page->flags >> SECTIONS_PGSHIFT) & SECTIONS_MASK;

	return (unsigned long)(page - __section_mem_map_addr(__nr_to_section(nr)));
}
static inline void *page_address(const struct page *page)
{
	return __va(page_to_pfn(page) << PAGE_SHIFT);
}
static inline struct page *virt_to_page(const void *addr)
{
	return pfn_to_page(__pa(addr) >> PAGE_SHIFT);
}

static inline int page_zonenum(const struct page *page)
{
	return (int)((page->flags >> ZONES_PGSHIFT) & ZONES_MASK);
}
static inline struct zone *page_zone(const struct page *page)
{
	return &contig_page_data.node_zones[page_zonenum(page)];
}
static inline void set_page_zone(struct page *page, unsigned long zone)
{
	page->flags &= ~(ZONES_MASK << ZONES_PGSHIFT);
	page->flags |= (zone & ZONES_MASK) << ZONES_PGSHIFT;
}

static inline bool PageReserved(const struct page *p) { return p->flags & (1UL << PG_reserved); }
static inline void SetPageReserved(struct page *p) { p->flags |= 1UL << PG_reserved; }
static inline void ClearPageReserved(struct page *p) { p->flags &= ~(1UL << PG_reserved); }
static inline bool PageBuddy(const struct page *p) { return (p->page_type >> 24) == PGTY_buddy; }
static inline void __SetPageBuddy(struct page *p) { p->page_type = PGTY_buddy << 24; }
static inline void __ClearPageBuddy(struct page *p) { p->page_type = PAGE_TYPE_NONE; }
static inline int page_ref_count(const struct page *p) { return p->_refcount; }
static inline void set_page_count(struct page *p, int v) { p->_refcount = v; }
static inline void init_page_count(struct page *p) { p->_refcount = 1; }
/* Drops one reference; true when it was the last. */
static inline bool put_page_testzero(struct page *p) { return --p->_refcount == 0; }
static inline void get_page(struct page *p) { p->_refcount++; }

/* ---- Compound pages and folios ---- */

static inline bool PageHead(const struct page *p) { return p->flags & (1UL << PG_head); }
static inline void __SetPageHead(struct page *p) { p->flags |= 1UL << PG_head; }
static inline void __ClearPageHead(struct page *p) { p->flags &= ~(1UL << PG_head); }
/* The compound-head word: the first word of lru. */
static inline unsigned long __page_compound_word(const struct page *p)
{
	return (unsigned long)READ_ONCE(p->lru.next);
}
static inline void __set_page_compound_word(struct page *p, unsigned long v)
{
	WRITE_ONCE(p->lru.next, (struct list_head *)v);
}
static inline bool PageTail(const struct page *p) { return __page_compound_word(p) & 1; }
static inline struct page *compound_head(const struct page *p)
{
	unsigned long head = __page_compound_word(p);

	return (struct page *)(head & 1 ? head - 1 : (unsigned long)p);
}
/* Marked by the allocator on a block handed out from the reserves; valid until its owner reuses lru. */
static inline bool page_is_pfmemalloc(const struct page *p) { return __page_compound_word(p) == 2; }

static inline struct folio *page_folio(const struct page *p) { return (struct folio *)compound_head(p); }
static inline struct page *folio_page(struct folio *folio, unsigned long n) { return &folio->page + n; }
static inline bool folio_test_large(const struct folio *folio) { return PageHead(&folio->page); }
static inline unsigned int folio_order(const struct folio *folio)
{
	return folio_test_large(folio) ? (unsigned int)(folio->_flags_1 & 0xff) : 0;
}
static inline unsigned long folio_nr_pages(const struct folio *folio) { return 1UL << folio_order(folio); }
static inline size_t folio_size(const struct folio *folio) { return PAGE_SIZE << folio_order(folio); }
static inline void *folio_address(const struct folio *folio) { return page_address(&folio->page); }
static inline struct folio *virt_to_folio(const void *addr) { return page_folio(virt_to_page(addr)); }
static inline unsigned int compound_order(const struct page *p)
{
	return folio_order((const struct folio *)p);
}

/* Page types live in the top byte of page_type. */
static inline bool folio_test_slab(const struct folio *folio) { return (folio->page_type >> 24) == PGTY_slab; }
static inline void __folio_set_slab(struct folio *folio) { folio->page_type = PGTY_slab << 24; }
static inline void __folio_clear_slab(struct folio *folio) { folio->page_type = PAGE_TYPE_NONE; }
static inline bool PageSlab(const struct page *p) { return folio_test_slab(page_folio(p)); }

/* Drops the caller's reference to a folio; the last one frees all of its pages. */
static inline void folio_put(struct folio *folio) { __free_pages(&folio->page, folio_order(folio)); }

__BEGIN_C
void mm_core_init(void);
/* The lowest page frame that boot allocations may hand out. */
unsigned long lowest_usable_pfn(void);
__END_C

/* Not built yet: releasing the boot-only sections to the page allocator; they stay reserved. */
static inline void free_initmem(void) {}
/* Not built yet: write-protecting read-only kernel data after boot; it stays writable. */
static inline void mark_rodata_ro(void) {}
