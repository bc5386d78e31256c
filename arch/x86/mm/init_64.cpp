// Building the kernel's 64-bit page tables: the direct-map builder, single kernel mappings
// outside the direct map (the fixmap's), extra 2 MiB mappings and the kernel-image clean-up.
#include <zorvo/bug.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/memblock.h>
#include <zorvo/mm.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>
#include <asm/e820/api.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/setup.h>
#include <asm/sections.h>
#include "mm_internal.h"

/*
 * Not built yet: init_mm's page-table lock. Start-up runs on one CPU; the writes below are where
 * it will be taken once memory hot-add can run beside other CPUs.
 */

/* In initial mode, changing an entry that is already present is a bug in the caller. */
static void set_entry_init(u64 *slot, u64 val, bool init)
{
	if (init)
		WARN_ON_ONCE((*slot & _PAGE_PRESENT) && *slot != val);
	WRITE_ONCE(*slot, val);
}

/* Entries beyond the request are cleared during boot unless they cover memory worth keeping. */
static bool span_has_ram(unsigned long start, unsigned long end)
{
	return e820__mapped_any(start, end, E820_TYPE_RAM) ||
	       e820__mapped_any(start, end, E820_TYPE_RESERVED_KERN) ||
	       e820__mapped_any(start, end, E820_TYPE_ACPI);
}

/* The protection of a large leaf's pages when the leaf is split into a lower table. */
static pgprot_t split_leaf_prot(u64 leaf_flags)
{
	return __pgprot(protval_large_2_4k(leaf_flags));
}

static unsigned long phys_pte_init(pte_t *pte_page, unsigned long paddr, unsigned long paddr_end,
                                   pgprot_t prot, bool init)
{
	unsigned long pages = 0, paddr_next, paddr_last = paddr_end;

	for (unsigned long i = pte_index(paddr); i < PTRS_PER_PTE; i++, paddr = paddr_next) {
		pte_t *pte = pte_page + i;
		paddr_next = (paddr & PAGE_MASK) + PAGE_SIZE;
		if (paddr >= paddr_end) {
			if (!bootmem_done && !span_has_ram(paddr & PAGE_MASK, paddr_next))
				set_entry_init(&pte->pte, 0, init);
			continue;
		}
		/* Already mapped (an earlier piece, or a caller's special mapping): keep it. */
		if (!pte_none(*pte)) {
			if (!bootmem_done)
				pages++;
			continue;
		}
		set_entry_init(&pte->pte, pte_val(pfn_pte(paddr >> PAGE_SHIFT, prot)), init);
		pages++;
		paddr_last = paddr_next;
	}
	update_page_count(PG_LEVEL_4K, pages);
	return paddr_last;
}

static unsigned long phys_pmd_init(pmd_t *pmd_page, unsigned long paddr, unsigned long paddr_end,
                                   unsigned long page_size_mask, pgprot_t prot, bool init)
{
	unsigned long pages = 0, paddr_next, paddr_last = paddr_end;

	for (unsigned long i = pmd_index(paddr); i < PTRS_PER_PMD; i++, paddr = paddr_next) {
		pmd_t *pmd = pmd_page + i;
		pgprot_t new_prot = prot;
		paddr_next = (paddr & PMD_MASK) + PMD_SIZE;
		if (paddr >= paddr_end) {
			if (!bootmem_done && !span_has_ram(paddr & PMD_MASK, paddr_next))
				set_entry_init(&pmd->pmd, 0, init);
			continue;
		}

		if (!pmd_none(*pmd)) {
			if (!pmd_leaf(*pmd)) {
				paddr_last = phys_pte_init(pmd_page_vaddr(*pmd), paddr, paddr_end, prot, init);
				continue;
			}
			if (page_size_mask & (1 << PG_LEVEL_2M)) {
				if (!bootmem_done)
					pages++;
				paddr_last = paddr_next;
				continue;
			}
			/* A 2 MiB leaf where only 4 KiB pages are wanted: split it, keeping its protection. */
			new_prot = split_leaf_prot(pmd_flags(*pmd));
		}

		if (page_size_mask & (1 << PG_LEVEL_2M)) {
			WARN_ON_ONCE(pgprot_val(prot) & _PAGE_PSE);
			pages++;
			set_entry_init(&pmd->pmd,
			               pmd_val(pfn_pmd(paddr >> PAGE_SHIFT, __pgprot(pgprot_val(prot) | _PAGE_PSE))),
			               init);
			paddr_last = paddr_next;
			continue;
		}

		pte_t *pte = (pte_t *)alloc_low_page();
		paddr_last = phys_pte_init(pte, paddr, paddr_end, new_prot, init);
		set_entry_init(&pmd->pmd, __pa(pte) | _PAGE_TABLE, init);
	}
	update_page_count(PG_LEVEL_2M, pages);
	return paddr_last;
}

static unsigned long phys_pud_init(pud_t *pud_page, unsigned long paddr, unsigned long paddr_end,
                                   unsigned long page_size_mask, pgprot_t prot, bool init)
{
	unsigned long pages = 0, paddr_next, paddr_last = paddr_end;

	for (unsigned long i = pud_index(paddr); i < PTRS_PER_PUD; i++, paddr = paddr_next) {
		pud_t *pud = pud_page + i;
		pgprot_t lower_prot = prot;
		paddr_next = (paddr & PUD_MASK) + PUD_SIZE;
		if (paddr >= paddr_end) {
			if (!bootmem_done && !span_has_ram(paddr & PUD_MASK, paddr_next))
				set_entry_init(&pud->pud, 0, init);
			continue;
		}

		if (!pud_none(*pud)) {
			if (!pud_leaf(*pud)) {
				paddr_last = phys_pmd_init(pud_pgtable(*pud), paddr, paddr_end, page_size_mask,
				                           prot, init);
				continue;
			}
			if (page_size_mask & (1 << PG_LEVEL_1G)) {
				if (!bootmem_done)
					pages++;
				paddr_last = paddr_next;
				continue;
			}
			lower_prot = split_leaf_prot(pud_flags(*pud));
		}

		if (page_size_mask & (1 << PG_LEVEL_1G)) {
			WARN_ON_ONCE(pgprot_val(prot) & _PAGE_PSE);
			pages++;
			set_entry_init(&pud->pud,
			               pud_val(pfn_pud(paddr >> PAGE_SHIFT, __pgprot(pgprot_val(prot) | _PAGE_PSE))),
			               init);
			paddr_last = paddr_next;
			continue;
		}

		pmd_t *pmd = (pmd_t *)alloc_low_page();
		paddr_last = phys_pmd_init(pmd, paddr, paddr_end, page_size_mask, lower_prot, init);
		set_entry_init(&pud->pud, __pa(pmd) | _PAGE_TABLE, init);
	}
	update_page_count(PG_LEVEL_1G, pages);
	return paddr_last;
}

static unsigned long __kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
                                                    unsigned long page_size_mask, pgprot_t prot,
                                                    bool init)
{
	bool pgd_changed = false;
	unsigned long vaddr_start = (unsigned long)__va(paddr_start);
	unsigned long vaddr_end = (unsigned long)__va(paddr_end);
	unsigned long paddr_last = paddr_end, vaddr_next;

	for (unsigned long vaddr = vaddr_start; vaddr < vaddr_end; vaddr = vaddr_next) {
		pgd_t *pgd = pgd_offset_k(vaddr);
		p4d_t *p4d = p4d_offset(pgd, vaddr);
		vaddr_next = (vaddr & PGDIR_MASK) + PGDIR_SIZE;

		if (!p4d_none(*p4d)) {
			paddr_last = phys_pud_init(p4d_pgtable(*p4d), __pa(vaddr), __pa(vaddr_end),
			                           page_size_mask, prot, init);
			continue;
		}

		pud_t *pud = (pud_t *)alloc_low_page();
		paddr_last = phys_pud_init(pud, __pa(vaddr), __pa(vaddr_end), page_size_mask, prot, init);
		/* Not built yet: the paravirtual notice of a new page table; native tables need none. */
		if (init)
			WARN_ON_ONCE(!p4d_none(*p4d));
		set_p4d(p4d, __p4d(__pa(pud) | _PAGE_TABLE));
		pgd_changed = true;
	}

	if (pgd_changed)
		sync_global_pgds_l4(vaddr_start, vaddr_end - 1);
	return paddr_last;
}

extern "C" unsigned long kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
                                                      unsigned long page_size_mask, pgprot_t prot)
{
	return __kernel_physical_mapping_init(paddr_start, paddr_end, page_size_mask, prot, true);
}

extern "C" unsigned long kernel_physical_mapping_change(unsigned long paddr_start, unsigned long paddr_end,
                                                        unsigned long page_size_mask)
{
	return __kernel_physical_mapping_init(paddr_start, paddr_end, page_size_mask, PAGE_KERNEL, false);
}

/*
 * Copies new top-level kernel entries into every process page table. Not built yet: the list of
 * process page tables; until processes exist, init_top_table is the only top-level table.
 */
extern "C" void sync_global_pgds_l4(unsigned long start, unsigned long end)
{
	(void)start;
	(void)end;
}

extern "C" void arch_sync_kernel_mappings(unsigned long start, unsigned long end)
{
	sync_global_pgds_l4(start, end);
}

/* ---- Single kernel mappings ---------------------------------------------------------------------- */

/* A zeroed page for a kernel page table outside the direct-map builder. */
extern "C" void *spp_getpage(void)
{
	void *ptr = nullptr;
	if (!bootmem_done)
		ptr = memblock_alloc(PAGE_SIZE, PAGE_SIZE);
	/* Not built yet: atomic zeroed pages from the page allocator, once it has taken over. */
	if (!ptr || ((unsigned long)ptr & ~PAGE_MASK))
		panic("set_pte_phys: cannot allocate page data %s\n", bootmem_done ? "after bootmem" : "");
	return ptr;
}

static pud_t *fill_pud(p4d_t *p4d, unsigned long vaddr)
{
	if (p4d_none(*p4d)) {
		pud_t *pud = (pud_t *)spp_getpage();
		p4d_populate(p4d, pud);
		if (pud != pud_offset(p4d, 0))
			printk(KERN_ERR "PAGETABLE BUG #01! %p <-> %p\n", pud, pud_offset(p4d, 0));
	}
	return pud_offset(p4d, vaddr);
}

static pmd_t *fill_pmd(pud_t *pud, unsigned long vaddr)
{
	if (pud_none(*pud)) {
		pmd_t *pmd = (pmd_t *)spp_getpage();
		pud_populate(pud, pmd);
		if (pmd != pmd_offset(pud, 0))
			printk(KERN_ERR "PAGETABLE BUG #02! %p <-> %p\n", pmd, pmd_offset(pud, 0));
	}
	return pmd_offset(pud, vaddr);
}

static pte_t *fill_pte(pmd_t *pmd, unsigned long vaddr)
{
	if (pmd_none(*pmd)) {
		pte_t *pte = (pte_t *)spp_getpage();
		pmd_populate_kernel(pmd, pte);
		if (pte != pte_offset_kernel(pmd, 0))
			printk(KERN_ERR "PAGETABLE BUG #03!\n");
	}
	return pte_offset_kernel(pmd, vaddr);
}

static void __set_pte_vaddr(pud_t *pud, unsigned long vaddr, pte_t new_pte)
{
	pmd_t *pmd = fill_pmd(pud, vaddr);
	pte_t *pte = fill_pte(pmd, vaddr);
	set_pte(pte, new_pte);
	/* Only this CPU: the mapping is new or is being replaced by its single user. */
	flush_tlb_one_kernel_local(vaddr);
}

extern "C" void set_pte_vaddr_p4d(p4d_t *p4d_page, unsigned long vaddr, pte_t new_pte)
{
	/* The fifth level is folded: the P4D "table" is the one top-level entry. */
	pud_t *pud = fill_pud(p4d_page, vaddr);
	__set_pte_vaddr(pud, vaddr, new_pte);
}

extern "C" void set_pte_vaddr_pud(pud_t *pud_page, unsigned long vaddr, pte_t new_pte)
{
	__set_pte_vaddr(pud_page + pud_index(vaddr), vaddr, new_pte);
}

extern "C" void set_pte_vaddr(unsigned long vaddr, pte_t pteval)
{
	pgd_t *pgd = pgd_offset_k(vaddr);
	set_pte_vaddr_p4d(p4d_offset(pgd, vaddr), vaddr, pteval);
}

extern "C" pmd_t *__init populate_extra_pmd(unsigned long vaddr)
{
	pgd_t *pgd = pgd_offset_k(vaddr);
	pud_t *pud = fill_pud(p4d_offset(pgd, vaddr), vaddr);
	return fill_pmd(pud, vaddr);
}

extern "C" pte_t *__init populate_extra_pte(unsigned long vaddr)
{
	return fill_pte(populate_extra_pmd(vaddr), vaddr);
}

/* Maps a 2 MiB-aligned physical range at its direct-map address with 2 MiB pages. */
static void __init __init_extra_mapping(unsigned long phys, unsigned long size, enum page_cache_mode cache)
{
	pgprot_t prot = __pgprot((__PAGE_KERNEL_LARGE & __default_kernel_pte_mask) |
	                         protval_4k_2_large(cachemode2protval(cache)));

	BUG_ON((phys & ~PMD_MASK) || (size & ~PMD_MASK));
	for (; size; phys += PMD_SIZE, size -= PMD_SIZE) {
		unsigned long vaddr = (unsigned long)__va(phys);
		pgd_t *pgd = pgd_offset_k(vaddr);
		pud_t *pud = fill_pud(p4d_offset(pgd, vaddr), vaddr);
		pmd_t *pmd = fill_pmd(pud, vaddr);
		BUG_ON(!pmd_none(*pmd));
		set_pmd(pmd, pfn_pmd(phys >> PAGE_SHIFT, prot));
	}
}

extern "C" void __init init_extra_mapping_wb(unsigned long phys, unsigned long size)
{
	__init_extra_mapping(phys, size, _PAGE_CACHE_MODE_WB);
}

extern "C" void __init init_extra_mapping_uc(unsigned long phys, unsigned long size)
{
	__init_extra_mapping(phys, size, _PAGE_CACHE_MODE_UC);
}

/*
 * The kernel-image map covers 512 MiB; drop the 2 MiB slots outside the image so that freed or
 * foreign memory has no executable alias there.
 */
extern "C" void __init cleanup_highmap(void)
{
	unsigned long vaddr = __START_KERNEL_map;
	unsigned long vaddr_end = __START_KERNEL_map + KERNEL_IMAGE_SIZE;
	unsigned long end = ((_brk_end + PMD_SIZE - 1) & PMD_MASK) - 1;
	pmd_t *pmd = level2_kernel_pgt;

	if (direct_map_top_pfn)
		vaddr_end = __START_KERNEL_map + (direct_map_top_pfn << PAGE_SHIFT);

	for (; vaddr + PMD_SIZE - 1 < vaddr_end; pmd++, vaddr += PMD_SIZE) {
		if (pmd_none(*pmd))
			continue;
		if (vaddr < (unsigned long)_text || vaddr > end)
			set_pmd(pmd, __pmd(0));
	}
}

/* All memory belongs to node 0. */
extern "C" void __init initmem_init(void)
{
	memblock_set_node(0, ~(phys_addr_t)0, &memblock.memory, 0);
}

/* Zone limits: DMA below 16 MiB, DMA32 below 4 GiB, NORMAL the rest. */
extern "C" void __init zone_sizes_init(void)
{
	unsigned long max_zone_pfns[MAX_NR_ZONES] = {};

	max_zone_pfns[ZONE_DMA] = min(max_pfn, 16UL << (20 - PAGE_SHIFT));
	max_zone_pfns[ZONE_DMA32] = min(max_pfn, 4UL << (30 - PAGE_SHIFT));
	max_zone_pfns[ZONE_NORMAL] = max_pfn;
	free_area_init(max_zone_pfns);
}

extern "C" void __init paging_init(void)
{
	sparse_init();
	zone_sizes_init();
}

extern "C" void __init mem_init(void)
{
	/* Every zone's free lists now receive the boot memory nobody reserved. */
	memblock_free_all();
}
