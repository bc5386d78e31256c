// The direct map of physical memory at start-up: leaf sizes and CR4 paging features, the walk
// over RAM from the top down (or bottom up), and the supply of page-table pages during boot.
#include <zorvo/bug.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/memblock.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <asm/text-patching.h>
#include <zorvo/string.h>
#include <asm/cpu_device_id.h>
#include <asm/cpufeature.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include "mm_internal.h"

#define ISA_END_ADDRESS 0x100000UL
/* Page-table pages set aside in the brk area for the first piece of the direct map. */
#define INIT_PGT_BUF_PAGES 6

extern "C" {
/* Both start permissive; the no-execute bit is settled with the CPU's features (x86_configure_nx). */
pteval_t __supported_pte_mask = ~0UL;
pteval_t __default_kernel_pte_mask = ~0UL;

int page_size_mask;
int direct_gbpages = 1;
int bootmem_done;

/* The early page-table buffer, in frames: [first, limit), next free at next. */
unsigned long early_pgt_first, early_pgt_next, early_pgt_limit;
bool early_pgt_usable = true;

/* CR4 bits every CPU started later must also set. */
unsigned long boot_cr4_bits;

/* The top-level entry mapping the start of the direct map, for the real-mode trampoline. */
pgd_t trampoline_pgd_entry;
}

static int __init parse_direct_gbpages_on(char *)
{
	direct_gbpages = 1;
	return 0;
}
early_param("gbpages", parse_direct_gbpages_on);

static int __init parse_direct_gbpages_off(char *)
{
	direct_gbpages = 0;
	return 0;
}
early_param("nogbpages", parse_direct_gbpages_off);

/*
 * Not built yet: programming of the PAT register. Until then the processor's reset layout is in
 * force (slots WB, WT, UC-, UC), and the modes it lacks fall back to UC-.
 */
extern "C" unsigned long cachemode2protval(enum page_cache_mode pcm)
{
	switch (pcm) {
	case _PAGE_CACHE_MODE_WB:
		return 0;
	case _PAGE_CACHE_MODE_WT:
		return _PAGE_PWT;
	case _PAGE_CACHE_MODE_UC:
		return _PAGE_PCD | _PAGE_PWT;
	default:
		return _PAGE_PCD;
	}
}

/* Sets CR4 bits on this CPU and records them for the CPUs started later. */
extern "C" void __init cr4_set_bits_and_update_boot(unsigned long mask)
{
	boot_cr4_bits |= mask;
	/* Not built yet: the real-mode trampoline's copy of the CR4 bits (no secondary CPUs yet). */
	unsigned long cr4 = __read_cr4();
	if ((cr4 | mask) != cr4)
		__write_cr4(cr4 | mask);
	cpu_cr4_shadow = cr4 | mask;
}

static void __init probe_page_size_mask(void)
{
	if (boot_cpu_has(X86_FEATURE_PSE))
		page_size_mask |= 1 << PG_LEVEL_2M;
	else
		direct_gbpages = 0;
	if (boot_cpu_has(X86_FEATURE_PSE))
		cr4_set_bits_and_update_boot(X86_CR4_PSE);

	__supported_pte_mask &= ~_PAGE_GLOBAL;
	if (boot_cpu_has(X86_FEATURE_PGE)) {
		cr4_set_bits_and_update_boot(X86_CR4_PGE);
		__supported_pte_mask |= _PAGE_GLOBAL;
	}
	__default_kernel_pte_mask = __supported_pte_mask;
	if (boot_cpu_has(X86_FEATURE_PTI))
		__default_kernel_pte_mask &= ~_PAGE_GLOBAL;

	if (direct_gbpages && boot_cpu_has(X86_FEATURE_GBPAGES)) {
		printk(KERN_INFO "Using GB pages for direct mapping\n");
		page_size_mask |= 1 << PG_LEVEL_1G;
	} else {
		direct_gbpages = 0;
	}
}

/* Intel processors whose INVLPG may leave global translations behind, by microcode revision. */
#define INTEL_FAM6_ALDERLAKE 0x97
#define INTEL_FAM6_ALDERLAKE_L 0x9a
#define INTEL_FAM6_ATOM_GRACEMONT 0xbe
#define INTEL_FAM6_RAPTORLAKE 0xb7
#define INTEL_FAM6_RAPTORLAKE_P 0xba
#define INTEL_FAM6_RAPTORLAKE_S 0xbf

static const struct x86_cpu_id invlpg_miss_ids[] = {
	X86_MATCH_INTEL_FAM6_MODEL(INTEL_FAM6_ALDERLAKE, 0x2e),
	X86_MATCH_INTEL_FAM6_MODEL(INTEL_FAM6_ALDERLAKE_L, 0x42c),
	X86_MATCH_INTEL_FAM6_MODEL(INTEL_FAM6_ATOM_GRACEMONT, 0x11),
	X86_MATCH_INTEL_FAM6_MODEL(INTEL_FAM6_RAPTORLAKE, 0x118),
	X86_MATCH_INTEL_FAM6_MODEL(INTEL_FAM6_RAPTORLAKE_P, 0x4117),
	X86_MATCH_INTEL_FAM6_MODEL(INTEL_FAM6_RAPTORLAKE_S, 0x2e),
	{},
};

static void __init setup_pcid(void)
{
	if (!boot_cpu_has(X86_FEATURE_PCID))
		return;
	const struct x86_cpu_id *invlpg_miss_match = x86_match_cpu(invlpg_miss_ids);
	if (invlpg_miss_match && boot_cpu_data.microcode < invlpg_miss_match->driver_data) {
		pr_info("Incomplete global flushes, disabling PCID");
		setup_clear_cpu_cap(X86_FEATURE_PCID);
		return;
	}
	if (boot_cpu_has(X86_FEATURE_PGE)) {
		/* Only this CPU for now; the others set it as they start. */
		unsigned long cr4 = __read_cr4() | X86_CR4_PCIDE;
		__write_cr4(cr4);
		cpu_cr4_shadow = cr4;
	} else {
		setup_clear_cpu_cap(X86_FEATURE_PCID);
	}
}

/* ---- Page-table pages ------------------------------------------------------------------------ */

extern "C" void __init early_alloc_pgt_buf(void)
{
	unsigned long base = __pa(extend_brk(INIT_PGT_BUF_PAGES * PAGE_SIZE, PAGE_SIZE));
	early_pgt_first = early_pgt_next = base >> PAGE_SHIFT;
	early_pgt_limit = early_pgt_first + INIT_PGT_BUF_PAGES;
}

extern "C" void *alloc_low_pages(unsigned int num)
{
	unsigned long pfn;

	if (bootmem_done) {
		/* Not built yet: the page allocator; nothing sets bootmem_done before it exists. */
		panic("alloc_low_pages: can not alloc memory");
	}

	if (!early_pgt_usable || early_pgt_next + num > early_pgt_limit) {
		phys_addr_t ret = 0;
		if (pgtable_floor_pfn < direct_map_top_pfn)
			ret = memblock_phys_alloc_range(PAGE_SIZE * num, PAGE_SIZE,
			                                PFN_PHYS(pgtable_floor_pfn), PFN_PHYS(direct_map_top_pfn));
		if (!ret && early_pgt_usable)
			ret = __pa(extend_brk(PAGE_SIZE * num, PAGE_SIZE));
		if (!ret)
			panic("alloc_low_pages: can not alloc memory");
		pfn = ret >> PAGE_SHIFT;
	} else {
		pfn = early_pgt_next;
		early_pgt_next += num;
	}

	for (unsigned int i = 0; i < num; i++)
		memset(__va((pfn + i) << PAGE_SHIFT), 0, PAGE_SIZE);
	return __va(pfn << PAGE_SHIFT);
}

/* ---- Mapping requests ------------------------------------------------------------------------ */

/* A piece may use a larger leaf when the whole enclosing block is memory the boot allocator knows. */
static void __init adjust_range_page_size_mask(struct map_range *mr, int nr_range)
{
	for (int i = 0; i < nr_range; i++) {
		if ((page_size_mask & (1 << PG_LEVEL_2M)) && !(mr[i].page_size_mask & (1 << PG_LEVEL_2M))) {
			unsigned long start = mr[i].start & PMD_MASK;
			unsigned long end = (mr[i].end + PMD_SIZE - 1) & PMD_MASK;
			if (start < end && memblock_is_region_memory(start, end - start))
				mr[i].page_size_mask |= 1 << PG_LEVEL_2M;
		}
		if ((page_size_mask & (1 << PG_LEVEL_1G)) && !(mr[i].page_size_mask & (1 << PG_LEVEL_1G))) {
			unsigned long start = mr[i].start & PUD_MASK;
			unsigned long end = (mr[i].end + PUD_SIZE - 1) & PUD_MASK;
			if (start < end && memblock_is_region_memory(start, end - start))
				mr[i].page_size_mask |= 1 << PG_LEVEL_1G;
		}
	}
}

extern "C" unsigned long init_memory_mapping(unsigned long start, unsigned long end, pgprot_t prot)
{
	struct map_range mr[NR_RANGE_MR];
	memset(mr, 0, sizeof(mr));

	int nr_range = split_mem_range(mr, start, end, page_size_mask);
	if (!bootmem_done)
		adjust_range_page_size_mask(mr, nr_range);
	nr_range = merge_mem_ranges(mr, nr_range);

	unsigned long ret = 0;
	for (int i = 0; i < nr_range; i++)
		ret = kernel_physical_mapping_init(mr[i].start, mr[i].end, mr[i].page_size_mask, prot);

	add_pfn_range_mapped(start >> PAGE_SHIFT, ret >> PAGE_SHIFT);
	return ret >> PAGE_SHIFT;
}

/* Maps the RAM inside [r_start, r_end); holes between memory ranges stay unmapped. */
static unsigned long __init init_range_memory_mapping(unsigned long r_start, unsigned long r_end)
{
	unsigned long mapped_ram_size = 0;
	unsigned long start_pfn, end_pfn;
	int idx = -1, nid;

	for (__next_mem_pfn_range(&idx, MAX_NUMNODES, &start_pfn, &end_pfn, &nid); idx >= 0;
	     __next_mem_pfn_range(&idx, MAX_NUMNODES, &start_pfn, &end_pfn, &nid)) {
		unsigned long start = clamp_t(unsigned long, PFN_PHYS(start_pfn), r_start, r_end);
		unsigned long end = clamp_t(unsigned long, PFN_PHYS(end_pfn), r_start, r_end);
		if (start >= end)
			continue;
		/* The early buffer must not hand out pages that this very range is about to map. */
		early_pgt_usable = max(start, PFN_PHYS(early_pgt_next)) >= min(end, PFN_PHYS(early_pgt_limit));
		init_memory_mapping(start, end, PAGE_KERNEL);
		early_pgt_usable = true;
		mapped_ram_size += end - start;
	}
	return mapped_ram_size;
}

static unsigned long __init get_new_step_size(unsigned long step_size)
{
	/* Each step's page tables fit in what the previous steps mapped. */
	return step_size << (PMD_SHIFT - PAGE_SHIFT - 1);
}

static void __init memory_map_top_down(unsigned long map_start, unsigned long map_end)
{
	unsigned long real_end, last_start;
	unsigned long step_size = PMD_SIZE;
	unsigned long mapped_ram_size = 0;

	phys_addr_t addr = memblock_phys_alloc_range(PMD_SIZE, PMD_SIZE, map_start, map_end);
	if (!addr) {
		pr_warn("Failed to release memory for alloc_low_pages()");
		real_end = max(map_start, map_end & PMD_MASK);
	} else {
		memblock_phys_free(addr, PMD_SIZE);
		real_end = addr + PMD_SIZE;
	}

	direct_map_top_pfn = 0;
	pgtable_floor_pfn = real_end >> PAGE_SHIFT;

	last_start = real_end;
	while (last_start > map_start) {
		unsigned long start;
		if (last_start > step_size) {
			start = (last_start - 1) & ~(step_size - 1);
			if (start < map_start)
				start = map_start;
		} else {
			start = map_start;
		}
		mapped_ram_size += init_range_memory_mapping(start, last_start);
		last_start = start;
		pgtable_floor_pfn = last_start >> PAGE_SHIFT;
		if (mapped_ram_size >= step_size)
			step_size = get_new_step_size(step_size);
	}

	if (real_end < map_end)
		init_range_memory_mapping(real_end, map_end);
}

static void __init memory_map_bottom_up(unsigned long map_start, unsigned long map_end)
{
	unsigned long next, start = map_start;
	unsigned long mapped_ram_size = 0;
	unsigned long step_size = PMD_SIZE;

	pgtable_floor_pfn = map_start >> PAGE_SHIFT;

	while (start < map_end) {
		if (step_size && map_end - start > step_size) {
			next = (start + step_size) & ~(step_size - 1);
			if (next > map_end)
				next = map_end;
		} else {
			next = map_end;
		}
		mapped_ram_size += init_range_memory_mapping(start, next);
		start = next;
		if (mapped_ram_size >= step_size)
			step_size = get_new_step_size(step_size);
	}
}

extern "C" void __init init_mem_mapping(void)
{
	pti_check_boottime_disable();
	probe_page_size_mask();
	setup_pcid();

	/* The first MiB is always mapped, RAM or not: firmware tables and the trampoline live there. */
	init_memory_mapping(0, ISA_END_ADDRESS, PAGE_KERNEL);
	trampoline_pgd_entry = init_top_table[pgd_index(__PAGE_OFFSET)];

	unsigned long end = max_pfn << PAGE_SHIFT;
	if (memblock_bottom_up()) {
		unsigned long kernel_end = __pa_symbol(_end);
		/* Above the kernel first: its page tables then come from memory right after it. */
		memory_map_bottom_up(kernel_end, end);
		memory_map_bottom_up(ISA_END_ADDRESS, kernel_end);
	} else {
		memory_map_top_down(ISA_END_ADDRESS, end);
	}

	if (max_pfn > low_pfn_limit)
		low_pfn_limit = max_pfn;

	/* From here on the early on-demand mappings are gone: every access uses the final tables. */
	write_cr3(__pa_symbol(init_top_table));
	__flush_tlb_all_pge();
	/* Not built yet: the hypervisor's hook for this moment (no hypervisor support yet). */
}

// Not built yet: the text-poking address space (it needs address-space records).
extern "C" void __init poking_init(void)
{
}
