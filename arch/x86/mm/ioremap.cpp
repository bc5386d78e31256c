// The platform half of early ioremap: the page of PTEs behind the boot-time fixmap slots.
#include <zorvo/bug.h>
#include <zorvo/early_ioremap.h>
#include <zorvo/init.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>
#include <asm/fixmap.h>
#include <asm/pgtable.h>
#include <asm/special_insns.h>
#include "mm_internal.h"

extern "C" {
pteval_t early_fixmap_pte_page[PTRS_PER_PTE] __aligned(PAGE_SIZE);
}

/* The PMD slot of a kernel address in the tables CR3 points at now. */
static pmd_t *__init early_ioremap_pmd(unsigned long addr)
{
	pgd_t *base = (pgd_t *)__va(__read_cr3() & PTE_PFN_MASK);
	pgd_t *pgd = &base[pgd_index(addr)];
	p4d_t *p4d = p4d_offset(pgd, addr);
	pud_t *pud = pud_offset(p4d, addr);
	return pmd_offset(pud, addr);
}

static pte_t *early_ioremap_pte(unsigned long addr)
{
	return (pte_t *)&early_fixmap_pte_page[pte_index(addr)];
}

extern "C" bool is_early_ioremap_ptep(pte_t *ptep)
{
	return (unsigned long)ptep >= (unsigned long)early_fixmap_pte_page &&
	       (unsigned long)ptep < (unsigned long)early_fixmap_pte_page + PAGE_SIZE;
}

extern "C" void __init early_ioremap_init(void)
{
	early_ioremap_setup();

	pmd_t *pmd = early_ioremap_pmd(__fix_to_virt(FIX_BTMAP_BEGIN));
	memset(early_fixmap_pte_page, 0, sizeof(early_fixmap_pte_page));
	/* Not built yet: the paravirtual notice of a new PTE page; native tables need none. */
	pmd_populate_kernel(pmd, (pte_t *)early_fixmap_pte_page);

	/* The slots must share one PMD: the layout of fixed_addresses guarantees it, check anyway. */
	if (pmd != early_ioremap_pmd(__fix_to_virt(FIX_BTMAP_END))) {
		WARN_ON(1);
		pr_warn("pmd %p != %p\n", pmd, early_ioremap_pmd(__fix_to_virt(FIX_BTMAP_END)));
		pr_warn("fix_to_virt(FIX_BTMAP_BEGIN): %08lx\n", __fix_to_virt(FIX_BTMAP_BEGIN));
		pr_warn("fix_to_virt(FIX_BTMAP_END):   %08lx\n", __fix_to_virt(FIX_BTMAP_END));
		pr_warn("FIX_BTMAP_END:       %d\n", FIX_BTMAP_END);
		pr_warn("FIX_BTMAP_BEGIN:     %d\n", FIX_BTMAP_BEGIN);
	}
}

extern "C" void __init __early_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	BUG_ON(idx >= __end_of_fixed_addresses);
	unsigned long addr = __fix_to_virt(idx);
	pte_t *pte = early_ioremap_pte(addr);
	pgprotval_t prot = pgprot_val(flags) & __supported_pte_mask;
	if (prot)
		set_pte(pte, pfn_pte(phys >> PAGE_SHIFT, __pgprot(prot)));
	else
		pte_clear(pte);
	flush_tlb_one_kernel_local(addr);
}
