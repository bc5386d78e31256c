/*
 * The boot-time memory allocator: sorted lists of physical ranges ("memory" and "reserved"),
 * allocation by carving free ranges out of memory, and the hand-over to the page allocator.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#define SMP_CACHE_BYTES 64

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif
#ifndef MAX_NUMNODES
#define MAX_NUMNODES 1
#endif

/* Allocation end sentinels: 0 or 1 mean "up to the current limit", all ones means anywhere. */
#define MEMBLOCK_ALLOC_ANYWHERE (~(phys_addr_t)0)
#define MEMBLOCK_ALLOC_ACCESSIBLE 0
#define MEMBLOCK_ALLOC_NOLEAKTRACE 1
#define MEMBLOCK_LOW_LIMIT 0
/* Highest address the "low" allocations may end at (the 32-bit DMA boundary). */
#define ARCH_LOW_ADDRESS_LIMIT 0xffffffffULL

/* Regions each list starts with (static arrays), before any doubling. */
#define INIT_MEMBLOCK_REGIONS 128
#define INIT_MEMBLOCK_RESERVED_REGIONS INIT_MEMBLOCK_REGIONS
#define MEMBLOCK_RESERVE_MEM_MAX 8
#define RESERVE_MEM_NAME_SIZE 16

enum memblock_flags {
	MEMBLOCK_NONE = 0,
	MEMBLOCK_MIRROR = 2,
};

struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	enum memblock_flags flags;
};

struct memblock_type {
	unsigned long cnt;
	unsigned long max;
	phys_addr_t total_size;
	struct memblock_region *regions;
	const char *name;
};

struct memblock {
	bool bottom_up;
	phys_addr_t current_limit;
	struct memblock_type memory;
	struct memblock_type reserved;
};

struct reserve_mem_table {
	char name[RESERVE_MEM_NAME_SIZE];
	phys_addr_t start;
	phys_addr_t size;
};

struct page;

__BEGIN_C
extern struct memblock memblock;

/* Registration and release: 0 or a negative error number. */
int memblock_add(phys_addr_t base, phys_addr_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
int memblock_phys_free(phys_addr_t base, phys_addr_t size);
void memblock_free(void *ptr, size_t size);
void memblock_free_late(phys_addr_t base, phys_addr_t size);
int memblock_mark_mirror(phys_addr_t base, phys_addr_t size);
int memblock_set_node(phys_addr_t base, phys_addr_t size, struct memblock_type *type, int nid);

/* Allocation: physical results are 0 on failure, virtual (direct-map) results NULL. */
phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start,
                                        phys_addr_t end, int nid, enum memblock_flags flags);
phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start,
                                     phys_addr_t end, int nid, bool exact_nid);
phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
                                      phys_addr_t end);
phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid);
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
                             phys_addr_t max_addr, int nid);
void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
                                 phys_addr_t max_addr, int nid);
void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
                                   phys_addr_t max_addr, int nid);

/* Queries. */
phys_addr_t memblock_phys_mem_size(void);
phys_addr_t memblock_reserved_size(void);
unsigned long memblock_estimated_nr_free_pages(void);
phys_addr_t memblock_start_of_DRAM(void);
phys_addr_t memblock_end_of_DRAM(void);
bool memblock_is_memory(phys_addr_t addr);
bool memblock_is_reserved(phys_addr_t addr);
bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size);
bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);
bool memblock_overlaps_region(struct memblock_type *type, phys_addr_t base, phys_addr_t size);
bool memblock_has_mirror(void);
void memblock_set_current_limit(phys_addr_t limit);
phys_addr_t memblock_get_current_limit(void);
void memblock_set_bottom_up(bool enable);
bool memblock_bottom_up(void);

/* Range iteration; the cursor starts at 0 (forward) or ~0 (reverse) and ends at ~0. */
void __next_mem_range(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
                      struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
                      int *out_nid);
void __next_mem_range_rev(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
                          struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
                          int *out_nid);
void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn,
                          int *out_nid);

void memblock_trim_memory(phys_addr_t align);
void memblock_allow_resize(void);
void memblock_free_all(void);
void memblock_discard(void);
void memblock_dump_all(void);
int reserve_mem_find_by_name(const char *name, phys_addr_t *start, phys_addr_t *size);
/* Boot options "memblock" (early: "debug" turns on the debug messages) and "reserve_mem=". */
int early_memblock(char *p);
int reserve_mem(char *p);

/*
 * What the hand-over to the page allocator calls: mark the page descriptors of [start, end) as
 * reserved, and give one naturally aligned block of 2^order frames to the allocator.
 */
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end, int nid);
void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order);
__END_C

/* Shorthands over the general allocation calls. */
static inline void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE,
	                              NUMA_NO_NODE);
}
static inline void *memblock_alloc_raw(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid_raw(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE,
	                                  NUMA_NO_NODE);
}
static inline void *memblock_alloc_from(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr)
{
	return memblock_alloc_try_nid(size, align, min_addr, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}
static inline void *memblock_alloc_low(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, ARCH_LOW_ADDRESS_LIMIT,
	                              NUMA_NO_NODE);
}
static inline void *memblock_alloc_node(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
}
static inline phys_addr_t memblock_phys_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_phys_alloc_range(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE);
}

/* Every range of type_a outside type_b (type_b may be NULL), bottom-up / top-down. */
#define __for_each_mem_range(i, type_a, type_b, nid, flags, p_start, p_end, p_nid)                   \
	for (i = 0, __next_mem_range(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid);          \
	     i != (u64)~0ULL; __next_mem_range(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid))
#define __for_each_mem_range_rev(i, type_a, type_b, nid, flags, p_start, p_end, p_nid)               \
	for (i = (u64)~0ULL,                                                                          \
	    __next_mem_range_rev(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid);              \
	     i != (u64)~0ULL; __next_mem_range_rev(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid))

#define for_each_mem_range(i, p_start, p_end)                                                         \
	__for_each_mem_range(i, &memblock.memory, NULL, NUMA_NO_NODE, MEMBLOCK_NONE, p_start, p_end, NULL)
#define for_each_mem_range_rev(i, p_start, p_end)                                                     \
	__for_each_mem_range_rev(i, &memblock.memory, NULL, NUMA_NO_NODE, MEMBLOCK_NONE, p_start,     \
	                         p_end, NULL)
#define for_each_reserved_mem_range(i, p_start, p_end)                                                \
	__for_each_mem_range(i, &memblock.reserved, NULL, NUMA_NO_NODE, MEMBLOCK_NONE, p_start,       \
	                     p_end, NULL)
#define for_each_free_mem_range(i, nid, flags, p_start, p_end, p_nid)                                 \
	__for_each_mem_range(i, &memblock.memory, &memblock.reserved, nid, flags, p_start, p_end,     \
	                     p_nid)
#define for_each_free_mem_range_reverse(i, nid, flags, p_start, p_end, p_nid)                         \
	__for_each_mem_range_rev(i, &memblock.memory, &memblock.reserved, nid, flags, p_start,        \
	                         p_end, p_nid)

/* Memory regions holding at least one whole page, as frame ranges. */
#define for_each_mem_pfn_range(i, nid, p_start, p_end, p_nid)                                         \
	for (i = -1, __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid); i >= 0;                    \
	     __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid))

/* The region records themselves. */
#define for_each_mem_region(region)                                                                   \
	for (region = memblock.memory.regions;                                                        \
	     region < (memblock.memory.regions + memblock.memory.cnt); region++)
#define for_each_reserved_mem_region(region)                                                          \
	for (region = memblock.reserved.regions;                                                      \
	     region < (memblock.reserved.regions + memblock.reserved.cnt); region++)

static inline phys_addr_t memblock_region_memory_base_pfn(const struct memblock_region *r)
{
	return (r->base + 4095) >> 12;
}
static inline phys_addr_t memblock_region_memory_end_pfn(const struct memblock_region *r)
{
	return (r->base + r->size) >> 12;
}
