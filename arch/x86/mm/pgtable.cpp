// Kernel page-table helpers outside the direct map: the permanent fixmap slots and the large
// leaves of kernel virtual mappings.
#include <zorvo/bug.h>
#include <zorvo/gfp.h>
#include <zorvo/init.h>
#include <zorvo/mm.h>
#include <asm/fixmap.h>
#include <asm/pgtable.h>
#include <asm/pgtable_huge.h>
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

extern "C" int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot)
{
	if (!huge_leaf_type_ok(addr, PUD_SIZE))
		return 0;
	/* A lower table must be freed first (pud_free_pmd_page): overwriting it would leak it. */
	if (pud_present(*pud) && !pud_leaf(*pud))
		return 0;
	set_pud(pud, pfn_pud(addr >> PAGE_SHIFT, __pgprot(huge_leaf_prot(prot))));
	return 1;
}

extern "C" int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot)
{
	if (!huge_leaf_type_ok(addr, PMD_SIZE))
		return 0;
	if (pmd_present(*pmd) && !pmd_leaf(*pmd))
		return 0;
	set_pmd(pmd, pfn_pmd(addr >> PAGE_SHIFT, __pgprot(huge_leaf_prot(prot))));
	return 1;
}

extern "C" int pud_clear_huge(pud_t *pud)
{
	if (pud_leaf(*pud)) {
		pud_clear(pud);
		return 1;
	}
	return 0;
}

extern "C" int pmd_clear_huge(pmd_t *pmd)
{
	if (pmd_leaf(*pmd)) {
		pmd_clear(pmd);
		return 1;
	}
	return 0;
}

/* Tables from the boot allocator are never handed to the page allocator from here. */
static bool table_freeable(const void *table)
{
	return !PageReserved(virt_to_page(table));
}

extern "C" int pmd_free_pte_page(pmd_t *pmd, unsigned long addr)
{
	pte_t *pte = pmd_page_vaddr(*pmd);

	if (!table_freeable(pte))
		return 0;
	pmd_clear(pmd);
	flush_tlb_kernel_range(addr, addr + PMD_SIZE);
	free_page((unsigned long)pte);
	return 1;
}

extern "C" int pud_free_pmd_page(pud_t *pud, unsigned long addr)
{
	pmd_t *pmd = pud_pgtable(*pud);

	if (!table_freeable(pmd))
		return 0;
	for (unsigned int i = 0; i < PTRS_PER_PMD; i++)
		if (pmd_present(pmd[i]) && !pmd_leaf(pmd[i]) && !table_freeable(pmd_page_vaddr(pmd[i])))
			return 0;

	pud_clear(pud);
	flush_tlb_kernel_range(addr, addr + PUD_SIZE);
	for (unsigned int i = 0; i < PTRS_PER_PMD; i++)
		if (pmd_present(pmd[i]) && !pmd_leaf(pmd[i]))
			free_page((unsigned long)pmd_page_vaddr(pmd[i]));
	free_page((unsigned long)pmd);
	return 1;
}
