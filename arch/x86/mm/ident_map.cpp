// Identity-style maps (virtual = physical + offset) built into page tables that the caller
// supplies pages for: large leaves only, 2 MiB or 1 GiB.
#include <zorvo/errno.h>
#include <asm/pgtable.h>

static void ident_pmd_init(struct x86_mapping_info *info, pmd_t *pmd_page, unsigned long addr,
                           unsigned long end)
{
	for (addr &= PMD_MASK; addr < end; addr += PMD_SIZE) {
		pmd_t *pmd = pmd_page + pmd_index(addr);
		if (pmd_present(*pmd))
			continue;
		set_pmd(pmd, __pmd((addr - info->offset) | info->page_flag));
	}
}

static int ident_pud_init(struct x86_mapping_info *info, pud_t *pud_page, unsigned long addr,
                          unsigned long end)
{
	unsigned long next;

	for (; addr < end; addr = next) {
		pud_t *pud = pud_page + pud_index(addr);
		next = (addr & PUD_MASK) + PUD_SIZE;
		if (next > end)
			next = end;

		if (pud_present(*pud) && pud_leaf(*pud))
			continue;

		/* A 1 GiB leaf only for a whole, aligned GiB that nothing maps yet. */
		bool use_gbpage = info->direct_gbpages && !(addr & ~PUD_MASK) && !(next & ~PUD_MASK);
		if (use_gbpage && pud_none(*pud)) {
			set_pud(pud, __pud((addr - info->offset) | info->page_flag));
			continue;
		}

		if (pud_present(*pud)) {
			ident_pmd_init(info, pud_pgtable(*pud), addr, next);
			continue;
		}
		pmd_t *pmd = (pmd_t *)info->alloc_pgt_page(info->context);
		if (!pmd)
			return -ENOMEM;
		/* Linked before it is filled: on a later failure it is still reachable for freeing. */
		set_pud(pud, __pud(__pa(pmd) | info->kernpg_flag));
		ident_pmd_init(info, pmd, addr, next);
	}
	return 0;
}

extern "C" int kernel_ident_mapping_init(struct x86_mapping_info *info, pgd_t *pgd_page,
                                         unsigned long pstart, unsigned long pend)
{
	unsigned long addr = pstart + info->offset;
	unsigned long end = pend + info->offset;
	unsigned long next;

	if (!info->kernpg_flag)
		info->kernpg_flag = _KERNPG_TABLE;
	info->kernpg_flag &= __default_kernel_pte_mask;

	for (; addr < end; addr = next) {
		pgd_t *pgd = pgd_page + pgd_index(addr);
		next = (addr & PGDIR_MASK) + PGDIR_SIZE;
		if (next > end)
			next = end;

		pud_t *pud;
		if (pgd_present(*pgd)) {
			pud = p4d_pgtable(*p4d_offset(pgd, addr));
		} else {
			pud = (pud_t *)info->alloc_pgt_page(info->context);
			if (!pud)
				return -ENOMEM;
			/* Such tables are private: never mirror their entries into a user copy. */
			set_pgd(pgd, __pgd(__pa(pud) | info->kernpg_flag | _PAGE_NOPTISHADOW));
		}
		int result = ident_pud_init(info, pud, addr, next);
		if (result)
			return result;
	}
	return 0;
}

extern "C" void kernel_ident_mapping_free(struct x86_mapping_info *info, pgd_t *pgd)
{
	for (int i = 0; i < PTRS_PER_PGD; i++) {
		if (!pgd_present(pgd[i]))
			continue;
		pud_t *pud = p4d_pgtable(*p4d_offset(&pgd[i], 0));
		for (int j = 0; j < PTRS_PER_PUD; j++) {
			if (!pud_present(pud[j]) || pud_leaf(pud[j]))
				continue;
			info->free_pgt_page(pud_pgtable(pud[j]), info->context);
		}
		info->free_pgt_page(pud, info->context);
	}
	info->free_pgt_page(pgd, info->context);
}
