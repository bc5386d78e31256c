/* Shared inside the x86 memory-management code only. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/pgtable_types.h>
#include <asm/special_insns.h>

/* One piece of a direct-map request: physical [start, end) and the leaf sizes it may use. */
struct map_range {
	unsigned long start;
	unsigned long end;
	unsigned int page_size_mask;
};

/* A request is cut into at most this many pieces. */
#define NR_RANGE_MR 5
/* Capacity of the record of mapped physical memory. */
#define NR_DIRECT_MAP_RANGES 131

__BEGIN_C
extern int page_size_mask;
extern int direct_gbpages;
extern int bootmem_done;

/* Record of mapped physical memory, in frames. */
struct pfn_range {
	unsigned long start;
	unsigned long end;
};
extern struct pfn_range direct_map_ranges[NR_DIRECT_MAP_RANGES];
extern int direct_map_range_count;
extern unsigned long direct_map_top_pfn, direct_map_low_top_pfn, pgtable_floor_pfn;

/* Cutting and merging of a request; the upgrade by the boot allocator's memory sits between. */
int split_mem_range(struct map_range *mr, unsigned long start, unsigned long end,
                    unsigned int allowed_mask);
int merge_mem_ranges(struct map_range *mr, int nr_range);
void add_pfn_range_mapped(unsigned long start_pfn, unsigned long end_pfn);
bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn);

void *alloc_low_pages(unsigned int num);
static inline void *alloc_low_page(void) { return alloc_low_pages(1); }
unsigned long kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
                                           unsigned long page_size_mask, pgprot_t prot);
unsigned long kernel_physical_mapping_change(unsigned long paddr_start, unsigned long paddr_end,
                                             unsigned long page_size_mask);
void sync_global_pgds_l4(unsigned long start, unsigned long end);
void update_page_count(int level, unsigned long pages);
__END_C

/* Invalidate this CPU's translation of one kernel address (global entries included). */
static inline void flush_tlb_one_kernel_local(unsigned long addr)
{
	__invlpg(addr);
}
