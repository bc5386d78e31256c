// Host stand-in for the page allocator's side of the boot-memory hand-over: no memory sections
// and zones, and hand-over calls that do nothing. Tests of the allocator link its real source,
// whose definitions take precedence over these weak ones.
#include <zorvo/mm.h>

extern "C" {
__weak struct pglist_data contig_page_data;
__weak struct mem_section **mem_section;

__weak void reserve_bootmem_region(phys_addr_t, phys_addr_t, int) {}
__weak void memblock_free_pages(struct page *, unsigned long, unsigned int) {}
__weak void totalram_pages_add(long) {}
}
