// Identity-style maps (virtual = physical + offset) built into page tables that the caller
// supplies pages for: large leaves only, 2 MiB or 1 GiB. The decompressor compiles this file too.
#include <zorvo/errno.h>
#include <asm/pgtable_ident.h>
#include <asm/pgtable_walk.h>

namespace {

struct ident_walk : pt_walk_ops {
	struct x86_mapping_info *info;

	/* A new table linked in before it is filled: on a later failure it is still reachable for freeing. */
	template <pt_level L> int new_table(u64 *slot, u64 flags, u64 **child)
	{
		u64 *table = (u64 *)info->alloc_pgt_page(info->context);
		if (!table)
			return -ENOMEM;
		pt_link(L, slot, table, flags);
		*child = table;
		return PT_DESCEND;
	}

	template <pt_level L> int visit(u64 *slot, unsigned long addr, unsigned long next, u64 **child)
	{
		u64 e = *slot;
		unsigned long leaf = (addr & pt_mask(L)) - info->offset;

		if constexpr (L == pt_level::pgd) {
			if (!pt_present(e))
				/* Such tables are private: never mirror their entries into a user copy. */
				return new_table<L>(slot, info->kernpg_flag | _PAGE_NOPTISHADOW, child);
		} else if constexpr (L == pt_level::pud) {
			if (pt_present(e) && pt_large(L, e))
				return PT_NEXT;
			/* A 1 GiB leaf only for a whole, aligned GiB that nothing maps yet. */
			if (info->direct_gbpages && pt_whole_entry(L, addr, next) && pt_none(L, e)) {
				pt_set(L, slot, leaf | info->page_flag);
				return PT_NEXT;
			}
			if (!pt_present(e))
				return new_table<L>(slot, info->kernpg_flag, child);
		} else {
			/* 2 MiB leaves; whatever is present stays. */
			if (!pt_present(e))
				pt_set(L, slot, leaf | info->page_flag);
			return PT_NEXT;
		}
		*child = pt_table(e);
		return PT_DESCEND;
	}
};

} // namespace

extern "C" int kernel_ident_mapping_init(struct x86_mapping_info *info, pgd_t *pgd_page,
                                         unsigned long pstart, unsigned long pend)
{
	ident_walk walk;
	walk.info = info;

	if (!info->kernpg_flag)
		info->kernpg_flag = _KERNPG_TABLE;
	info->kernpg_flag &= __default_kernel_pte_mask;
	if (pstart >= pend)
		return 0;
	return pt_walk<pt_level::pgd>(walk, &pgd_page->pgd, pstart + info->offset, pend + info->offset);
}

extern "C" void kernel_ident_mapping_free(struct x86_mapping_info *info, pgd_t *pgd)
{
	/* The maps have no 4 KiB tables: the PMD tables are the lowest. */
	pt_for_each_table_below<pt_level::pgd, pt_level::pmd>(
		&pgd->pgd, [info](u64 *table) { info->free_pgt_page(table, info->context); });
	info->free_pgt_page(pgd, info->context);
}
