/*
 * The per-CPU allocator's own records: chunks, their block hints and the global geometry, shared by
 * mm/percpu-chunk.cpp (bookkeeping), mm/percpu.cpp (allocation calls), mm/percpu-vm.cpp (memory
 * behind dynamic chunks) and the tests.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/list.h>
#include <zorvo/mutex.h>
#include <zorvo/percpu.h>
#include <zorvo/spinlock.h>
#include <asm/page_types.h>

/* One bit of a chunk's maps stands for PCPU_MIN_ALLOC_SIZE bytes of every unit. */
#define PCPU_MIN_ALLOC_SHIFT 2
/* A block is one page of every unit, with its own hint record. */
#define PCPU_BITMAP_BLOCK_SIZE PAGE_SIZE
#define PCPU_BITMAP_BLOCK_BITS ((int)(PCPU_BITMAP_BLOCK_SIZE >> PCPU_MIN_ALLOC_SHIFT))
#define PCPU_BITS_PER_PAGE ((int)(PAGE_SIZE >> PCPU_MIN_ALLOC_SHIFT))
/* Slot of size class b: max(fls(b) - PCPU_SLOT_BASE_SHIFT + 2, 1). */
#define PCPU_SLOT_BASE_SHIFT 5
/* Stock of empty populated pages kept for atomic callers. */
#define PCPU_EMPTY_POP_PAGES_LOW 2
#define PCPU_EMPTY_POP_PAGES_HIGH 4
/* Failure messages before the allocator falls silent. */
#define PCPU_WARN_BUDGET 10

/* Hints over a range of map bits (one block, or a whole chunk), all in bit units. */
struct pcpu_block_md {
	int scan_hint;         /* a known free run before contig_hint_start (0 = none) */
	int scan_hint_start;
	int contig_hint;       /* the largest known free run */
	int contig_hint_start;
	int left_free;         /* free bits at the start of the range */
	int right_free;        /* free bits at the end of the range */
	int first_free;        /* lowest bit that may be free */
	int nr_bits;           /* bits covered */
};
static_assert(sizeof(struct pcpu_block_md) == 32, "block hints are eight 32-bit fields");

/* Owner record of one 4-byte unit when memory-cgroup accounting keeps owners. */
struct pcpuobj_ext {
	void *cgroup;
};

struct pcpu_chunk {
	struct list_head list;          /* in its slot list */
	int free_bytes;                 /* free bytes per unit */
	struct pcpu_block_md chunk_md;
	unsigned long *bound_map;       /* starts of areas (and the bit after each end) */
	void *base_addr;                /* address of unit offset 0; starts the second cache line */
	unsigned long *alloc_map;       /* set = in use or hidden */
	struct pcpu_block_md *md_blocks;
	void *data;                     /* vm_struct array of a dynamic chunk */
	bool immutable;                 /* first-chunk region: never (de)populated */
	bool isolated;                  /* withdrawn for reclaim */
	int start_offset;               /* bytes before the region in its first page */
	int end_offset;                 /* bytes after the region in its last page */
	struct pcpuobj_ext *obj_exts;   /* owners, only with memory-cgroup accounting */
	int nr_pages;
	int nr_populated;
	int nr_empty_pop_pages;
	unsigned long populated[];      /* populated pages */
};
/* A chunk record: PCPU_CHUNK_RECORD_SIZE bytes, then the populated bitmap (one long per 64 pages). */
#define PCPU_CHUNK_RECORD_SIZE 192
static_assert(sizeof(struct pcpu_chunk) <= PCPU_CHUNK_RECORD_SIZE, "chunk records fit their size");
static_assert(__builtin_offsetof(struct pcpu_chunk, base_addr) == 64, "the hot fields start a cache line");

__BEGIN_C
/* Geometry, set once by pcpu_setup_first_chunk. */
extern int pcpu_unit_pages;
extern int pcpu_unit_size;
extern int pcpu_nr_units;
extern int pcpu_atom_size;
extern int pcpu_nr_groups;
extern const unsigned long *pcpu_group_offsets;
extern const size_t *pcpu_group_sizes;
extern const int *pcpu_unit_map;
extern const unsigned long *pcpu_unit_offsets;
extern unsigned int pcpu_low_unit_cpu, pcpu_high_unit_cpu;
extern void *pcpu_base_addr;
extern size_t pcpu_chunk_struct_size;

extern struct pcpu_chunk *pcpu_first_chunk;
extern struct pcpu_chunk *pcpu_reserved_chunk;
extern struct list_head *pcpu_chunk_lists; /* protected by pcpu_lock */
extern int pcpu_nr_slots;
extern int pcpu_sidelined_slot;
extern int pcpu_free_slot;
extern int pcpu_to_depopulate_slot;

extern int pcpu_nr_empty_pop_pages;     /* protected by pcpu_lock */
extern unsigned long pcpu_nr_populated; /* protected by pcpu_lock */
extern bool pcpu_async_enabled;
extern bool pcpu_atomic_alloc_failed;

/* The chunk lists, the chunks' allocation maps and the page counts above. */
extern spinlock_t pcpu_lock;
extern struct mutex pcpu_alloc_mutex;

/* Chunk bookkeeping (mm/percpu-chunk.cpp), shared with the allocation calls and the memory side. */
struct pcpu_chunk *pcpu_alloc_chunk(gfp_t gfp);
void pcpu_free_chunk(struct pcpu_chunk *chunk);
int __pcpu_size_to_slot(int size);
int pcpu_size_to_slot(int size);
void pcpu_chunk_move(struct pcpu_chunk *chunk, int slot);
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot);
void pcpu_isolate_chunk(struct pcpu_chunk *chunk);
void pcpu_reintegrate_chunk(struct pcpu_chunk *chunk);
void pcpu_init_md_blocks(struct pcpu_chunk *chunk);
void pcpu_block_update_hint_alloc(struct pcpu_chunk *chunk, int bit_off, int bits);
int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only);
int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int start);
int pcpu_free_area(struct pcpu_chunk *chunk, int off);
void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end);
struct pcpu_chunk *pcpu_chunk_addr_search(void *addr);

/* The balance work (mm/percpu.cpp). */
void pcpu_balance_workfn(void *work);

/* Memory behind dynamic chunks (mm/percpu-vm.cpp). */
int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end, gfp_t gfp);
void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_post_unmap_tlb_flush(struct pcpu_chunk *chunk, int page_start, int page_end);
struct pcpu_chunk *pcpu_create_chunk(gfp_t gfp);
void pcpu_destroy_chunk(struct pcpu_chunk *chunk);
struct page *pcpu_addr_to_page(void *addr);
/* The chunk recorded in a backing page's descriptor. */
void pcpu_set_page_chunk(struct page *page, struct pcpu_chunk *pcpu);
struct pcpu_chunk *pcpu_get_page_chunk(struct page *page);
__END_C

/* Not built yet: tracing; the allocator's events have nowhere to go. */
static inline void trace_percpu_alloc_percpu(unsigned long, bool, bool, size_t, size_t, void *, int,
                                             void __percpu *, size_t, gfp_t)
{
}
static inline void trace_percpu_free_percpu(void *, int, void __percpu *) {}
static inline void trace_percpu_alloc_percpu_fail(bool, bool, size_t, size_t) {}
static inline void trace_percpu_create_chunk(void *) {}
static inline void trace_percpu_destroy_chunk(void *) {}

/* The static per-CPU section (its size, initial image and start) comes from asm/percpu.h. */

static inline int pcpu_chunk_nr_blocks(const struct pcpu_chunk *chunk)
{
	return chunk->nr_pages * (int)PAGE_SIZE / (int)PCPU_BITMAP_BLOCK_SIZE;
}
static inline int pcpu_nr_pages_to_map_bits(int pages)
{
	return pages * (int)PAGE_SIZE / PCPU_MIN_ALLOC_SIZE;
}
static inline int pcpu_chunk_map_bits(const struct pcpu_chunk *chunk)
{
	return pcpu_nr_pages_to_map_bits(chunk->nr_pages);
}
/* Address of a CPU's unit page in a chunk. */
static inline unsigned long pcpu_chunk_addr(const struct pcpu_chunk *chunk, unsigned int cpu, int page_idx)
{
	return (unsigned long)chunk->base_addr + pcpu_unit_offsets[cpu] + ((unsigned long)page_idx << PAGE_SHIFT);
}
/* A chunk address (unit offset 0) as a per-CPU pointer, and back. */
static inline void __percpu *__addr_to_pcpu_ptr(void *addr)
{
	return (void __percpu *)((unsigned long)addr - (unsigned long)pcpu_base_addr + pcpu_section_start());
}
static inline void *__pcpu_ptr_to_addr(void __percpu *ptr)
{
	return (void *)((unsigned long)ptr + (unsigned long)pcpu_base_addr - pcpu_section_start());
}
