// Host stand-ins for the per-CPU allocator's neighbours at boot; see percpu_fixture.h.
#include "percpu_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <zorvo/memblock.h>
#include <zorvo/mm.h>
#include <zorvo/slab.h>
#include <zorvo/vmalloc.h>

extern "C" {
/* The kernel's CPU sets and per-CPU offsets. */
unsigned int nr_cpu_ids = NR_CPUS;
struct cpumask __cpu_possible_mask, __cpu_present_mask, __cpu_online_mask, __cpu_active_mask;
unsigned int __num_online_cpus;
unsigned long __per_cpu_offset[NR_CPUS];

/* The static section the tests describe. */
size_t pcpu_host_static_size;
const void *pcpu_host_static_image;
}

namespace pcpu_test {
std::vector<std::pair<unsigned long, size_t>> boot_frees;

/* Boot memory: a bump allocator over one arena, so that parts of an allocation can be given back. */
static constexpr size_t arena_size = 64UL << 20;
static unsigned char *arena;
static size_t arena_used;
static std::vector<unsigned char> static_image;
static std::vector<void *> heap_blocks;

void set_possible_cpus(const std::vector<unsigned int> &cpus)
{
	cpumask_clear(&__cpu_possible_mask);
	nr_cpu_ids = NR_CPUS;
	unsigned int highest = 0;
	for (unsigned int cpu : cpus) {
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
		highest = cpu > highest ? cpu : highest;
	}
	nr_cpu_ids = highest + 1;
}

void reset_allocator(void)
{
	/* Dynamic chunks left by the previous test go back to the heap. */
	for (int slot = 0; pcpu_chunk_lists && slot < pcpu_nr_slots; slot++) {
		struct pcpu_chunk *chunk, *next;
		list_for_each_entry_safe(chunk, next, &pcpu_chunk_lists[slot], list)
			if (chunk != pcpu_first_chunk && chunk != pcpu_reserved_chunk) {
				list_del(&chunk->list);
				pcpu_destroy_chunk(chunk);
			}
	}
	pcpu_first_chunk = nullptr;
	pcpu_reserved_chunk = nullptr;
	pcpu_chunk_lists = nullptr;
	pcpu_nr_populated = 0;
	pcpu_nr_empty_pop_pages = 0;
	pcpu_atomic_alloc_failed = false;
	pcpu_base_addr = nullptr;
	arena_used = 0;
	boot_frees.clear();
	reset_dynamic_chunks();
	for (void *p : heap_blocks)
		free(p);
	heap_blocks.clear();
}

void setup_first_chunk(size_t static_size, size_t reserved_size, size_t dyn_size, size_t atom_size)
{
	static_image.assign(static_size, 0);
	for (size_t i = 0; i < static_size; i++)
		static_image[i] = (unsigned char)(i * 7 + 1);
	pcpu_host_static_size = static_size;
	pcpu_host_static_image = static_image.data();

	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(reserved_size, dyn_size, atom_size, nullptr);
	if (IS_ERR(ai))
		abort();
	size_t total = 0;
	for (int g = 0; g < ai->nr_groups; g++) {
		size_t end = ai->groups[g].base_offset + ai->groups[g].nr_units * ai->unit_size;
		total = end > total ? end : total;
	}
	void *base = aligned_alloc(PAGE_SIZE, total);
	heap_blocks.push_back(base);
	memset(base, 0xa5, total);
	for (int g = 0; g < ai->nr_groups; g++)
		for (int u = 0; u < ai->groups[g].nr_units; u++)
			memcpy((char *)base + ai->groups[g].base_offset + u * ai->unit_size, static_image.data(),
			       static_size);
	pcpu_setup_first_chunk(ai, base);
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		__per_cpu_offset[cpu] = (unsigned long)pcpu_base_addr + pcpu_unit_offsets[cpu];
	pcpu_free_alloc_info(ai);
}

} // namespace pcpu_test

using namespace pcpu_test;

extern "C" {
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t, phys_addr_t, int)
{
	if (!arena)
		arena = (unsigned char *)aligned_alloc(2UL << 20, arena_size);
	if (align < 16)
		align = 16;
	size_t start = (arena_used + align - 1) / align * align;
	if (start + size > arena_size)
		return nullptr;
	arena_used = start + size;
	memset(arena + start, 0, size);
	return arena + start;
}
void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min, phys_addr_t max, int nid)
{
	return memblock_alloc_try_nid(size, align, min, max, nid);
}
void memblock_free(void *ptr, size_t size)
{
	boot_frees.emplace_back((unsigned long)ptr, size);
}

bool slab_is_available(void) { return true; }
void *__vmalloc_noprof(unsigned long size, gfp_t) { return calloc(1, size); }
void dump_stack(void) { fputs("(stack dump)\n", stderr); }

/* Only the page-mapped first chunk needs these; the tests do not use it. */
void vm_area_register_early(struct vm_struct *, size_t) { abort(); }
void pcpu_populate_pte(unsigned long) { abort(); }

}
