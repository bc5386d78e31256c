// The per-CPU areas built at boot and the per-CPU allocator on the machine's memory: every CPU's
// copy is its own, the static image reaches every unit, and allocations come from the first
// chunk, the reserved chunk and, once the first chunk is full, a chunk in the vmalloc area.
#include <zorvo/ktest.h>
#include <zorvo/cpumask.h>
#include <zorvo/kernel.h>
#include <zorvo/mm.h>
#include <zorvo/percpu.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include <zorvo/vmalloc.h>
#include "../../mm/percpu-internal.h"

static DEFINE_PER_CPU(unsigned long, percpu_test_counter);
static DEFINE_PER_CPU(unsigned int, percpu_test_initialised) = 0x5eed1234;

/* The chunk address of CPU cpu's copy, and its offset from that CPU's unit start in the first chunk. */
static unsigned long cpu_addr(void __percpu *p, unsigned int cpu)
{
	return (unsigned long)per_cpu_ptr(p, cpu);
}

static void free_areas(void __percpu **areas, int n)
{
	while (n > 0)
		free_percpu(areas[--n]);
}

KTEST(percpu, static_variables_have_one_copy_per_cpu)
{
	unsigned int cpu;

	KASSERT(num_possible_cpus() >= 1);
	/* Every unit received the static image, initial values included. */
	for_each_possible_cpu(cpu)
		KEXPECT_EQ(per_cpu(percpu_test_initialised, cpu), 0x5eed1234u);

	for_each_possible_cpu(cpu)
		per_cpu(percpu_test_counter, cpu) = 0x1000 + cpu;
	for_each_possible_cpu(cpu) {
		KEXPECT_EQ(per_cpu(percpu_test_counter, cpu), 0x1000UL + cpu);
		/* A CPU's copy lies in its own unit. */
		KEXPECT_EQ(per_cpu_offset(cpu), (unsigned long)pcpu_base_addr + pcpu_unit_offsets[cpu]);
	}
	/* The running CPU reaches its copy through its segment base. */
	KEXPECT_EQ(this_cpu_read(percpu_test_counter), 0x1000UL + smp_processor_id());
	this_cpu_add(percpu_test_counter, 5);
	for_each_possible_cpu(cpu)
		KEXPECT_EQ(per_cpu(percpu_test_counter, cpu), 0x1000UL + cpu + (cpu == smp_processor_id() ? 5 : 0));
	KEXPECT(is_kernel_percpu_address((unsigned long)per_cpu_ptr(&percpu_test_counter, 0)));
	KEXPECT(!is_kernel_percpu_address((unsigned long)&percpu_test_counter));
}

KTEST(percpu, first_chunk_sizes_and_alignments)
{
	/* Small enough together to stay in the first chunk's dynamic region (at least 20 KiB). */
	static const size_t sizes[] = { 1, 3, 8, 24, 100, 512, 2000 };
	static const size_t aligns[] = { 1, 8, 64, 512 };
	void __percpu *ptrs[ARRAY_SIZE(sizes) * ARRAY_SIZE(aligns)];
	size_t n = 0;
	unsigned int cpu;
	bool zeroed = true, intact = true;

	for (size_t s : sizes) {
		for (size_t a : aligns) {
			void __percpu *p = __alloc_percpu(s, a);
			KEXPECT(p);
			if (!p) {
				free_areas(ptrs, (int)n);
				return;
			}
			for_each_possible_cpu(cpu) {
				unsigned char *copy = (unsigned char *)per_cpu_ptr(p, cpu);
				KEXPECT_EQ(cpu_addr(p, cpu) % (a < 4 ? 4 : a), 0UL);
				for (size_t i = 0; i < s; i++)
					zeroed &= copy[i] == 0;
				memset(copy, (int)(n * 8 + cpu + 1), s);
			}
			ptrs[n++] = p;
			unsigned long at = cpu_addr(p, 0) - pcpu_unit_offsets[0];
			unsigned long first = (unsigned long)pcpu_first_chunk->base_addr;
			KEXPECT(at >= first + (unsigned long)pcpu_first_chunk->start_offset &&
			        at + s <= first + ((unsigned long)pcpu_first_chunk->nr_pages << PAGE_SHIFT));
		}
	}
	KEXPECT(zeroed);
	/* Nothing overlapped: every copy still holds its own pattern. */
	for (size_t i = 0; i < n; i++) {
		size_t s = sizes[i / ARRAY_SIZE(aligns)];
		for_each_possible_cpu(cpu) {
			unsigned char *copy = (unsigned char *)per_cpu_ptr(ptrs[i], cpu);
			for (size_t j = 0; j < s; j++)
				intact &= copy[j] == (unsigned char)(i * 8 + cpu + 1);
		}
	}
	KEXPECT(intact);
	/* Embedded units live in the direct map; page-mapped ones are found through their page. */
	for_each_possible_cpu(cpu) {
		void *copy = per_cpu_ptr(ptrs[n - 1], cpu);
		if (is_vmalloc_addr(copy))
			KEXPECT_EQ(per_cpu_ptr_to_phys(copy),
			           PFN_PHYS(page_to_pfn(vmalloc_to_page(copy))) + offset_in_page(copy));
		else
			KEXPECT_EQ(per_cpu_ptr_to_phys(copy), __pa(copy));
	}
	int free_before = pcpu_first_chunk->free_bytes;
	free_areas(ptrs, (int)n);
	KEXPECT(pcpu_first_chunk->free_bytes > free_before);
}

KTEST(percpu, reserved_chunk_serves_reserved_requests)
{
	unsigned long lo = (unsigned long)pcpu_base_addr + pcpu_unit_offsets[0] + ALIGN(pcpu_static_size(), 4);
	void __percpu *p = __alloc_reserved_percpu(1024, 8);

	KASSERT(pcpu_reserved_chunk);
	KASSERT(p);

	KEXPECT(cpu_addr(p, 0) >= lo);
	KEXPECT(cpu_addr(p, 0) + 1024 <= lo + PERCPU_MODULE_RESERVE);
	KEXPECT_EQ(pcpu_reserved_chunk->free_bytes, PERCPU_MODULE_RESERVE - 1024);
	free_percpu(p);
	KEXPECT_EQ(pcpu_reserved_chunk->free_bytes, PERCPU_MODULE_RESERVE);
}

/* Needs kernel virtual areas and the slab allocator for the new chunk. */
KTEST(percpu_dynamic, new_chunk_after_the_first_is_full)
{
	enum { MAX_AREAS = 64 };
	void __percpu *areas[MAX_AREAS];
	int n = 0;
	struct pcpu_chunk *dyn = nullptr;
	unsigned int cpu;

	/* Page-sized areas until one comes from elsewhere than the first chunk. */
	while (n < MAX_AREAS && !dyn) {
		void __percpu *p = __alloc_percpu(PAGE_SIZE, PAGE_SIZE);
		if (!p)
			break;
		areas[n++] = p;
		unsigned long a = cpu_addr(p, 0) - pcpu_unit_offsets[0];
		unsigned long first = (unsigned long)pcpu_first_chunk->base_addr;
		if (a < first || a >= first + ((unsigned long)pcpu_first_chunk->nr_pages << PAGE_SHIFT))
			dyn = pcpu_get_page_chunk(vmalloc_to_page(per_cpu_ptr(p, 0)));
	}
	KEXPECT(dyn);
	if (!dyn) {
		free_areas(areas, n);
		return;
	}
	KEXPECT(dyn != pcpu_first_chunk);
	KEXPECT(!dyn->immutable);
	/* Every CPU's copy is mapped, zeroed and its own. */
	void __percpu *last = areas[n - 1];
	for_each_possible_cpu(cpu) {
		unsigned long *copy = (unsigned long *)per_cpu_ptr(last, cpu);
		KEXPECT(is_vmalloc_addr(copy));
		KEXPECT_EQ(copy[0], 0UL);
		copy[0] = 0xabc0 + cpu;
		KEXPECT_EQ(per_cpu_ptr_to_phys(copy), PFN_PHYS(page_to_pfn(vmalloc_to_page(copy))));
	}
	for_each_possible_cpu(cpu)
		KEXPECT_EQ(*(unsigned long *)per_cpu_ptr(last, cpu), 0xabc0UL + cpu);
	free_areas(areas, n);
	KEXPECT_EQ(dyn->free_bytes, pcpu_unit_size);
}
