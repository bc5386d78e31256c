/* The per-CPU allocator: one allocation gives every possible CPU its own copy. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/gfp.h>

/* Smallest unit (one CPU's area); also the largest single allocation. */
#define PCPU_MIN_UNIT_SIZE (32 << 10)
/* Smallest dynamic region of the first chunk. */
#define PERCPU_DYNAMIC_EARLY_SIZE (20 << 10)
/* Allocation granularity: every size and alignment is a multiple of it. */
#define PCPU_MIN_ALLOC_SIZE 4
/* What the platform asks the first chunk to hold beyond the static section. */
#define PERCPU_MODULE_RESERVE (8 << 10)
#define PERCPU_DYNAMIC_RESERVE (28 << 10)
/* Distance of two CPUs that share memory. */
#define LOCAL_DISTANCE 10

/* One group of units allocated together. */
struct pcpu_group_info {
	int nr_units;              /* units in the group, including those without a CPU */
	unsigned long base_offset; /* from the chunk base to the group's first unit */
	unsigned int *cpu_map;     /* unit -> CPU; NR_CPUS marks a unit without one */
};
static_assert(sizeof(struct pcpu_group_info) == 24, "group records are 24 bytes");

/* The layout of the first chunk; the groups' CPU maps follow it in the same allocation. */
struct pcpu_alloc_info {
	size_t static_size;
	size_t reserved_size;
	size_t dyn_size;
	size_t unit_size;  /* bytes per unit: a multiple of the page size, at least PCPU_MIN_UNIT_SIZE */
	size_t atom_size;  /* granularity of the memory behind units */
	size_t alloc_size; /* bytes per allocation: a multiple of atom_size */
	size_t __ai_size;  /* page-rounded size of this record */
	int nr_groups;
	struct pcpu_group_info groups[];
};
static_assert(sizeof(struct pcpu_alloc_info) == 64, "the allocation record head is 64 bytes");

/* How the first chunk's memory is obtained. */
enum pcpu_fc {
	PCPU_FC_AUTO,
	PCPU_FC_EMBED,
	PCPU_FC_PAGE,
	PCPU_FC_NR,
};

typedef int(pcpu_fc_cpu_distance_fn_t)(unsigned int from, unsigned int to);
typedef int(pcpu_fc_cpu_to_node_fn_t)(int cpu);

__BEGIN_C
extern const char *const pcpu_fc_names[PCPU_FC_NR];
extern enum pcpu_fc pcpu_chosen_fc;
extern void *pcpu_base_addr;
extern const unsigned long *pcpu_unit_offsets;

void __percpu *pcpu_alloc_noprof(size_t size, size_t align, bool reserved, gfp_t gfp);
void free_percpu(void __percpu *ptr);
phys_addr_t per_cpu_ptr_to_phys(void *addr);
bool is_kernel_percpu_address(unsigned long addr);
unsigned long pcpu_nr_pages(void);

/* Boot: laying out and building the first chunk. */
struct pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(struct pcpu_alloc_info *ai);
struct pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size, size_t atom_size,
                                              pcpu_fc_cpu_distance_fn_t *cpu_distance_fn);
void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai);
void pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr);
int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
                           pcpu_fc_cpu_distance_fn_t *cpu_distance_fn, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn);
int pcpu_page_first_chunk(size_t reserved_size, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn);
/* The platform's: page tables down to the last level for a kernel address (boot only). */
void pcpu_populate_pte(unsigned long addr);
int percpu_enable_async(void);
__END_C

#define __alloc_percpu_gfp(size, align, gfp) pcpu_alloc_noprof((size), (align), false, (gfp))
#define __alloc_percpu(size, align) pcpu_alloc_noprof((size), (align), false, GFP_KERNEL)
#define __alloc_reserved_percpu(size, align) pcpu_alloc_noprof((size), (align), true, GFP_KERNEL)
#define alloc_percpu_gfp(type, gfp) \
	((__typeof__(type) __percpu *)__alloc_percpu_gfp(sizeof(type), __alignof__(type), (gfp)))
#define alloc_percpu(type) ((__typeof__(type) __percpu *)__alloc_percpu(sizeof(type), __alignof__(type)))

__BEGIN_C
void setup_per_cpu_areas(void);
__END_C
