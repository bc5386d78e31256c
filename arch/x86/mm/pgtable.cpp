// Kernel page-table helpers outside the direct map: the permanent fixmap slots and the large
// leaves of kernel virtual mappings.
#include <zorvo/bug.h>
#include <zorvo/gfp.h>
#include <zorvo/init.h>
#include <zorvo/mm.h>
#include <asm/fixmap.h>
#include <asm/pgtable.h>
#include <asm/pgtable_huge.h>
#include <asm/pgtable_walk.h>
#include <asm/tlbflush.h>

__BEGIN_C
int fixmap_set_count;
__END_C

extern "C" void __native_set_fixmap(unsigned int idx, pte_t pte)
{
	BUG_ON(idx >= __end_of_fixed_addresses);
	set_pte_vaddr(__fix_to_virt(idx), pte);
	fixmap_set_count++;
}

extern "C" void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	/* Kernel mappings never carry bits the kernel does not allow (the global bit under PTI). */
	pgprot_t prot = __pgprot(pgprot_val(flags) & __default_kernel_pte_mask);
	__native_set_fixmap(idx, pfn_pte(phys >> PAGE_SHIFT, prot));
}

/* The fixmap's place is fixed at build time: nothing to reserve. */
extern "C" void reserve_top_address(unsigned long)
{
}

/* ---- Large leaves in kernel mappings --------------------------------------------------------- */

/*
 * Not built yet: memory-type range registers; no range can conflict with the write-back type a
 * large leaf would get, so no leaf is refused for its memory type.
 */
static bool huge_leaf_type_ok(phys_addr_t, unsigned long)
{
	return true;
}

static pgprotval_t huge_leaf_prot(pgprot_t prot)
{
	return protval_4k_2_large(pgprot_val(prot)) | _PAGE_PSE;
}

template <pt_level L>
static int set_huge(u64 *slot, phys_addr_t addr, pgprot_t prot)
{
	if (!huge_leaf_type_ok(addr, pt_size(L)))
		return 0;
	/* A lower table must be freed first (free_lower_tables): overwriting it would leak it. */
	if (pt_table_entry(L, *slot))
		return 0;
	pt_set(L, slot, __make_entry(addr, check_pgprot(__pgprot(huge_leaf_prot(prot))), pt_info(L).leaf_frame));
	return 1;
}

template <pt_level L>
static int clear_huge(u64 *slot)
{
	if (!pt_large(L, *slot))
		return 0;
	pt_set(L, slot, 0);
	return 1;
}

/* Tables from the boot allocator are never handed to the page allocator from here. */
static bool table_freeable(const void *table)
{
	return !PageReserved(virt_to_page(table));
}

/* Clears an entry that points to lower tables and frees them all, unless one cannot be freed. */
template <pt_level L>
static int free_lower_tables(u64 *slot, unsigned long addr)
{
	u64 *table = pt_table(*slot);
	bool freeable = table_freeable(table);

	pt_for_each_table_below<pt_lower(L), pt_level::pte>(table, [&](u64 *t) { freeable &= table_freeable(t); });
	if (!freeable)
		return 0;
	pt_set(L, slot, 0);
	flush_tlb_kernel_range(addr, addr + pt_size(L));
	pt_for_each_table_below<pt_lower(L), pt_level::pte>(table, [](u64 *t) { free_page((unsigned long)t); });
	free_page((unsigned long)table);
	return 1;
}

extern "C" int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot)
{
	return set_huge<pt_level::pud>(&pud->pud, addr, prot);
}

extern "C" int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot)
{
	return set_huge<pt_level::pmd>(&pmd->pmd, addr, prot);
}

extern "C" int pud_clear_huge(pud_t *pud)
{
	return clear_huge<pt_level::pud>(&pud->pud);
}

extern "C" int pmd_clear_huge(pmd_t *pmd)
{
	return clear_huge<pt_level::pmd>(&pmd->pmd);
}

extern "C" int pmd_free_pte_page(pmd_t *pmd, unsigned long addr)
{
	return free_lower_tables<pt_level::pmd>(&pmd->pmd, addr);
}

extern "C" int pud_free_pmd_page(pud_t *pud, unsigned long addr)
{
	return free_lower_tables<pt_level::pud>(&pud->pud, addr);
}
