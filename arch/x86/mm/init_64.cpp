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
#include <asm/pgtable_walk.h>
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

/*
 * The direct-map builder. Below the top level each table is walked to its end, not only to the
 * end of the request: entries past it are cleared during boot unless they cover memory worth
 * keeping.
 */
struct phys_map_walk : pt_walk_ops {
	static constexpr bool whole_entries = true;

	unsigned long paddr_end;
	unsigned long page_size_mask;
	bool init;
	bool pgd_changed = false;
	/* The physical address after the last entry written (or kept, for large leaves). */
	unsigned long paddr_last;
	/* Protection of new entries per level: a split leaf hands its own to the table below. */
	pgprot_t prot[PG_LEVEL_NUM];
	/* The table below is new and is linked once it is filled. */
	bool fresh[PG_LEVEL_NUM] = {};
	/* Entries made (or kept during boot) per leaf size, for the direct-map statistics. */
	unsigned long pages[PG_LEVEL_NUM] = {};

	bool leaves_allowed(pt_level l) const { return page_size_mask & (1UL << int(l)); }

	template <pt_level L> int descend(u64 *table, pgprot_t lower_prot, bool is_fresh, u64 **child)
	{
		prot[int(L) - 1] = lower_prot;
		fresh[int(L)] = is_fresh;
		paddr_last = paddr_end;
		*child = table;
		return PT_DESCEND;
	}

	template <pt_level L> int visit(u64 *slot, unsigned long vaddr, unsigned long vnext, u64 **child)
	{
		u64 e = *slot;

		if constexpr (L == pt_level::pgd) {
			if (!pt_none(L, e))
				return descend<L>(pt_table(e), prot[int(L)], false, child);
			return descend<L>((u64 *)alloc_low_page(), prot[int(L)], true, child);
		} else {
			unsigned long paddr = __pa(vaddr), paddr_next = __pa(vnext);
			pgprot_t lower_prot = prot[int(L)];

			if (paddr >= paddr_end) {
				if (!bootmem_done && !span_has_ram(paddr & pt_mask(L), paddr_next))
					set_entry_init(slot, 0, init);
				return PT_NEXT;
			}
			if (!pt_none(L, e)) {
				if (L == pt_level::pte) {
					/* Already mapped (an earlier piece, or a caller's special mapping): keep it. */
					if (!bootmem_done)
						pages[int(L)]++;
					return PT_NEXT;
				}
				if (!pt_large(L, e))
					return descend<L>(pt_table(e), prot[int(L)], false, child);
				if (leaves_allowed(L)) {
					if (!bootmem_done)
						pages[int(L)]++;
					paddr_last = paddr_next;
					return PT_NEXT;
				}
				/* A large leaf where smaller pages are wanted: split it, keeping its protection. */
				lower_prot = split_leaf_prot(pt_leaf_flags(L, e));
			}
			if (L == pt_level::pte || leaves_allowed(L)) {
				pgprotval_t p = pgprot_val(prot[int(L)]);
				if (L != pt_level::pte) {
					WARN_ON_ONCE(p & _PAGE_PSE);
					p |= _PAGE_PSE;
				}
				pages[int(L)]++;
				set_entry_init(slot, __make_entry(paddr, check_pgprot(__pgprot(p)), pt_info(L).leaf_frame), init);
				paddr_last = paddr_next;
				return PT_NEXT;
			}
			return descend<L>((u64 *)alloc_low_page(), lower_prot, true, child);
		}
	}

	/* A new table is linked only once it is filled: a split leaf stays usable until then. */
	template <pt_level L> int ascend(u64 *slot, unsigned long, unsigned long, u64 *child, int r)
	{
		if (!fresh[int(L)])
			return r;
		if (L == pt_level::pgd) {
			/* Not built yet: the paravirtual notice of a new page table; native tables need none. */
			if (init)
				WARN_ON_ONCE(!pt_none(L, *slot));
			pt_link(L, slot, child, _PAGE_TABLE);
			pgd_changed = true;
		} else {
			set_entry_init(slot, pt_phys(child) | _PAGE_TABLE, init);
		}
		return r;
	}
};

static unsigned long __kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
                                                    unsigned long page_size_mask, pgprot_t prot,
                                                    bool init)
{
	unsigned long vaddr_start = (unsigned long)__va(paddr_start);
	unsigned long vaddr_end = (unsigned long)__va(paddr_end);
	phys_map_walk walk;

	walk.paddr_end = paddr_end;
	walk.page_size_mask = page_size_mask;
	walk.init = init;
	walk.paddr_last = paddr_end;
	walk.prot[PG_LEVEL_512G] = prot;
	if (paddr_start < paddr_end)
		pt_walk<pt_level::pgd>(walk, &init_top_table->pgd, vaddr_start, vaddr_end);

	for (int level = PG_LEVEL_4K; level <= PG_LEVEL_1G; level++)
		update_page_count(level, walk.pages[level]);
	if (walk.pgd_changed)
		sync_global_pgds_l4(vaddr_start, vaddr_end - 1);
	return walk.paddr_last;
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

/* Finds vaddr's slot at the target level, allocating the tables missing on the way. */
struct kernel_path_walk : pt_walk_ops {
	pt_level target;
	u64 *found = nullptr;

	template <pt_level L> int visit(u64 *slot, unsigned long, unsigned long, u64 **child)
	{
		if (L == target) {
			found = slot;
			return PT_NEXT;
		}
		/* These paths never run through a large leaf: splitting one is not this code's job. */
		BUG_ON(pt_large(L, *slot));
		if (pt_none(L, *slot)) {
			u64 *table = (u64 *)spp_getpage();
			pt_link(L, slot, table, _PAGE_TABLE);
			if (pt_table(*slot) != table) {
				if (L == pt_level::pmd)
					printk(KERN_ERR "PAGETABLE BUG #03!\n");
				else
					printk(KERN_ERR "PAGETABLE BUG #%02d! %p <-> %p\n", int(pt_level::pgd) - int(L) + 1,
					       table, pt_table(*slot));
			}
		}
		*child = pt_table(*slot);
		return PT_DESCEND;
	}
};

template <pt_level L>
static u64 *kernel_path(u64 *table, unsigned long vaddr, pt_level target)
{
	kernel_path_walk walk;
	walk.target = target;
	pt_walk<L>(walk, table, vaddr, vaddr + 1);
	return walk.found;
}

static void __set_pte_vaddr(u64 *pte, unsigned long vaddr, pte_t new_pte)
{
	set_pte((pte_t *)pte, new_pte);
	/* Only this CPU: the mapping is new or is being replaced by its single user. */
	flush_tlb_one_kernel_local(vaddr);
}

extern "C" void set_pte_vaddr_p4d(p4d_t *p4d_page, unsigned long vaddr, pte_t new_pte)
{
	/* The fifth level is folded: the P4D "table" is the one top-level entry. */
	u64 *top = &p4d_page->p4d - pt_index(pt_level::pgd, vaddr);
	__set_pte_vaddr(kernel_path<pt_level::pgd>(top, vaddr, pt_level::pte), vaddr, new_pte);
}

extern "C" void set_pte_vaddr_pud(pud_t *pud_page, unsigned long vaddr, pte_t new_pte)
{
	__set_pte_vaddr(kernel_path<pt_level::pud>(&pud_page->pud, vaddr, pt_level::pte), vaddr, new_pte);
}

extern "C" void set_pte_vaddr(unsigned long vaddr, pte_t pteval)
{
	pgd_t *pgd = pgd_offset_k(vaddr);
	set_pte_vaddr_p4d(p4d_offset(pgd, vaddr), vaddr, pteval);
}

extern "C" pmd_t *__init populate_extra_pmd(unsigned long vaddr)
{
	return (pmd_t *)kernel_path<pt_level::pgd>(&init_top_table->pgd, vaddr, pt_level::pmd);
}

extern "C" pte_t *__init populate_extra_pte(unsigned long vaddr)
{
	return (pte_t *)kernel_path<pt_level::pgd>(&init_top_table->pgd, vaddr, pt_level::pte);
}

/* Maps a 2 MiB-aligned physical range at its direct-map address with 2 MiB pages. */
static void __init __init_extra_mapping(unsigned long phys, unsigned long size, enum page_cache_mode cache)
{
	pgprot_t prot = __pgprot((__PAGE_KERNEL_LARGE & __default_kernel_pte_mask) |
	                         protval_4k_2_large(cachemode2protval(cache)));

	BUG_ON((phys & ~PMD_MASK) || (size & ~PMD_MASK));
	for (; size; phys += PMD_SIZE, size -= PMD_SIZE) {
		pmd_t *pmd = populate_extra_pmd((unsigned long)__va(phys));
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
