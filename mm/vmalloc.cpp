// Virtually contiguous kernel memory: the page tables of kernel virtual ranges, vmalloc and its
// variants, vmap of given pages or frames, reservations for ioremap-style users, vfree, and the
// start-up of the whole (early areas, boot options).
#include <zorvo/bitops.h>
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/memblock.h>
#include <zorvo/mm.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/printk.h>
#include <zorvo/mmdebug.h>
#include <zorvo/preempt.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>
#include <zorvo/slab.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <asm/cpufeature.h>
#include <asm/pgtable.h>
#include <asm/pgtable_huge.h>
#include <asm/set_memory.h>
#include <asm/tlbflush.h>
#include "internal.h"
#include "vmalloc_internal.h"

/* ---- Helpers ---------------------------------------------------------------------------------- */

/* kmalloc'ed or vmalloc'ed memory alike. */
static void vm_kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}

/* ---- Boot options ---------------------------------------------------------------------------- */

static bool vmap_allow_huge = true;
static unsigned int ioremap_max_page_shift = 63;

static int __init set_nohugeiomap(char *)
{
	ioremap_max_page_shift = PAGE_SHIFT;
	return 0;
}
early_param("nohugeiomap", set_nohugeiomap);

static int __init set_nohugevmalloc(char *)
{
	vmap_allow_huge = false;
	return 0;
}
early_param("nohugevmalloc", set_nohugevmalloc);

extern "C" bool vmap_allow_huge_enabled(void)
{
	return vmap_allow_huge;
}

/* ---- Page tables ----------------------------------------------------------------------------- */

/* Levels at which an operation changed entries. */
typedef unsigned int pgtbl_mod_mask;
#define PGTBL_P4D_MODIFIED 0x2u /* the top level (the fourth and fifth are folded into it) */
#define PGTBL_PUD_MODIFIED 0x4u
#define PGTBL_PMD_MODIFIED 0x8u
#define PGTBL_PTE_MODIFIED 0x10u
#define ARCH_PAGE_TABLE_SYNC_MASK PGTBL_P4D_MODIFIED

#define GFP_PGTABLE_KERNEL (GFP_KERNEL | __GFP_ZERO)

/* The end of the level-sized stretch that starts at addr, or end if that comes first. */
static inline unsigned long level_end(unsigned long addr, unsigned long end, unsigned long size)
{
	unsigned long boundary = (addr + size) & ~(size - 1);
	return (boundary - 1 < end - 1) ? boundary : end;
}

/*
 * Not built yet: the kernel address space (init_mm) with its page-table lock and table
 * allocators; only one CPU changes kernel tables, and new tables come from the page allocator.
 */
static pud_t *vm_pud_alloc(p4d_t *p4d, unsigned long addr, pgtbl_mod_mask *mask)
{
	if (p4d_none(*p4d)) {
		pud_t *table = (pud_t *)get_zeroed_page(GFP_PGTABLE_KERNEL);
		if (!table)
			return nullptr;
		p4d_populate(p4d, table);
		*mask |= PGTBL_P4D_MODIFIED;
	}
	return pud_offset(p4d, addr);
}

static pmd_t *vm_pmd_alloc(pud_t *pud, unsigned long addr, pgtbl_mod_mask *mask)
{
	if (pud_none(*pud)) {
		pmd_t *table = (pmd_t *)get_zeroed_page(GFP_PGTABLE_KERNEL);
		if (!table)
			return nullptr;
		pud_populate(pud, table);
		*mask |= PGTBL_PUD_MODIFIED;
	}
	return pmd_offset(pud, addr);
}

static pte_t *vm_pte_alloc(pmd_t *pmd, unsigned long addr, pgtbl_mod_mask *mask)
{
	if (pmd_none(*pmd)) {
		pte_t *table = (pte_t *)get_zeroed_page(GFP_PGTABLE_KERNEL);
		if (!table)
			return nullptr;
		pmd_populate_kernel(pmd, table);
		*mask |= PGTBL_PMD_MODIFIED;
	}
	return pte_offset_kernel(pmd, addr);
}

// Not built yet: the report of a corrupt table entry; the entry is named and cleared.
static void vm_pud_clear_bad(pud_t *pud)
{
	pr_err("bad pud %016lx\n", (unsigned long)pud_val(*pud));
	pud_clear(pud);
}

static void vm_pmd_clear_bad(pmd_t *pmd)
{
	pr_err("bad pmd %016lx\n", (unsigned long)pmd_val(*pmd));
	pmd_clear(pmd);
}

/* A table-level entry that is neither empty nor a present table. */
static inline bool table_entry_bad(u64 val)
{
	return !(val & _PAGE_PRESENT) || (val & _PAGE_PSE);
}

/* Not built yet: the map lock of the kernel address space; nothing walks kernel tables under it. */
static inline bool vm_map_trylock(void) { return true; }
static inline void vm_map_unlock(void) {}

/* -- Mapping a physical range -- */

static int vmap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
                          pgprot_t prot, pgtbl_mod_mask *mask)
{
	pte_t *pte = vm_pte_alloc(pmd, addr, mask);
	unsigned long pfn = phys_addr >> PAGE_SHIFT;

	if (!pte)
		return -ENOMEM;
	do {
		if (!pte_none(*pte)) {
			if (pfn_valid(pfn))
				dump_page(pfn_to_page(pfn), "remapping already mapped page");
			BUG();
		}
		set_pte(pte, pfn_pte(pfn, prot));
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	*mask |= PGTBL_PTE_MODIFIED;
	return 0;
}

static bool vmap_try_huge_pmd(pmd_t *pmd, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
                              pgprot_t prot, unsigned int max_page_shift)
{
	if (max_page_shift < PMD_SHIFT || !boot_cpu_has(X86_FEATURE_PSE))
		return false;
	if ((end - addr) != PMD_SIZE || !IS_ALIGNED(addr, PMD_SIZE) || !IS_ALIGNED(phys_addr, PMD_SIZE))
		return false;
	if (pmd_present(*pmd) && !pmd_leaf(*pmd)) {
		/* A table is in the way: it goes only if no walker can be using it. */
		if (!vm_map_trylock())
			return false;
		if (!pmd_free_pte_page(pmd, addr)) {
			vm_map_unlock();
			return false;
		}
		int ok = pmd_set_huge(pmd, phys_addr, prot);
		vm_map_unlock();
		return ok;
	}
	return pmd_set_huge(pmd, phys_addr, prot);
}

static bool vmap_try_huge_pud(pud_t *pud, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
                              pgprot_t prot, unsigned int max_page_shift)
{
	if (max_page_shift < PUD_SHIFT || !boot_cpu_has(X86_FEATURE_GBPAGES))
		return false;
	if ((end - addr) != PUD_SIZE || !IS_ALIGNED(addr, PUD_SIZE) || !IS_ALIGNED(phys_addr, PUD_SIZE))
		return false;
	if (pud_present(*pud) && !pud_leaf(*pud)) {
		if (!vm_map_trylock())
			return false;
		if (!pud_free_pmd_page(pud, addr)) {
			vm_map_unlock();
			return false;
		}
		int ok = pud_set_huge(pud, phys_addr, prot);
		vm_map_unlock();
		return ok;
	}
	return pud_set_huge(pud, phys_addr, prot);
}

static int vmap_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
                          pgprot_t prot, unsigned int max_page_shift, pgtbl_mod_mask *mask)
{
	pmd_t *pmd = vm_pmd_alloc(pud, addr, mask);
	unsigned long next;

	if (!pmd)
		return -ENOMEM;
	do {
		next = level_end(addr, end, PMD_SIZE);
		if (vmap_try_huge_pmd(pmd, addr, next, phys_addr, prot, max_page_shift)) {
			*mask |= PGTBL_PMD_MODIFIED;
			continue;
		}
		if (vmap_pte_range(pmd, addr, next, phys_addr, prot, mask))
			return -ENOMEM;
	} while (pmd++, phys_addr += (next - addr), addr = next, addr != end);
	return 0;
}

static int vmap_pud_range(p4d_t *p4d, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
                          pgprot_t prot, unsigned int max_page_shift, pgtbl_mod_mask *mask)
{
	pud_t *pud = vm_pud_alloc(p4d, addr, mask);
	unsigned long next;

	if (!pud)
		return -ENOMEM;
	do {
		next = level_end(addr, end, PUD_SIZE);
		if (vmap_try_huge_pud(pud, addr, next, phys_addr, prot, max_page_shift)) {
			*mask |= PGTBL_PUD_MODIFIED;
			continue;
		}
		if (vmap_pmd_range(pud, addr, next, phys_addr, prot, max_page_shift, mask))
			return -ENOMEM;
	} while (pud++, phys_addr += (next - addr), addr = next, addr != end);
	return 0;
}

extern "C" int vmap_range_noflush(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot,
                                  unsigned int max_page_shift)
{
	unsigned long start = addr, next;
	pgtbl_mod_mask mask = 0;
	int err = 0;

	BUG_ON(addr >= end);
	pgd_t *pgd = pgd_offset_k(addr);
	do {
		next = level_end(addr, end, PGDIR_SIZE);
		err = vmap_pud_range(p4d_offset(pgd, addr), addr, next, phys_addr, prot, max_page_shift, &mask);
		if (err)
			break;
	} while (pgd++, phys_addr += (next - addr), addr = next, addr != end);

	if (mask & ARCH_PAGE_TABLE_SYNC_MASK)
		arch_sync_kernel_mappings(start, end);
	return err;
}

static inline pgprot_t pgprot_nx(pgprot_t prot)
{
	return __pgprot(pgprot_val(prot) | _PAGE_NX);
}

extern "C" int vmap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot)
{
	/* The architecture needs no cache flush after mapping. */
	return vmap_range_noflush(addr, end, phys_addr, pgprot_nx(prot), ioremap_max_page_shift);
}

extern "C" int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot)
{
	struct vmap_area *va = find_vmap_area(addr);
	struct vm_struct *area = va ? va->vm : nullptr;

	if (!area || !(area->flags & VM_IOREMAP)) {
		WARN_ONCE(1, "vm_area at addr %lx is not marked as VM_IOREMAP\n", addr);
		return -EINVAL;
	}
	if (addr != (unsigned long)area->addr || (void *)end != (char *)area->addr + get_vm_area_size(area)) {
		WARN_ONCE(1, "ioremap request [%lx,%lx) doesn't match vm_area [%lx, %lx)\n", addr, end,
		          (unsigned long)area->addr, (unsigned long)area->addr + get_vm_area_size(area));
		return -ERANGE;
	}
	return vmap_page_range(addr, end, phys_addr, prot);
}

/* -- Mapping pages -- */

static int vmap_pages_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, pgprot_t prot,
                                struct page **pages, unsigned int *nr, pgtbl_mod_mask *mask)
{
	pte_t *pte = vm_pte_alloc(pmd, addr, mask);

	if (!pte)
		return -ENOMEM;
	do {
		struct page *page = pages[*nr];

		if (WARN_ON(!pte_none(*pte)))
			return -EBUSY;
		if (WARN_ON(!page))
			return -ENOMEM;
		unsigned long pfn = page_to_pfn(page);
		if (WARN_ON(!pfn_valid(pfn)))
			return -EINVAL;
		set_pte(pte, pfn_pte(pfn, prot));
		(*nr)++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	*mask |= PGTBL_PTE_MODIFIED;
	return 0;
}

static int vmap_pages_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, pgprot_t prot,
                                struct page **pages, unsigned int *nr, pgtbl_mod_mask *mask)
{
	pmd_t *pmd = vm_pmd_alloc(pud, addr, mask);
	unsigned long next;

	if (!pmd)
		return -ENOMEM;
	do {
		next = level_end(addr, end, PMD_SIZE);
		if (vmap_pages_pte_range(pmd, addr, next, prot, pages, nr, mask))
			return -ENOMEM;
	} while (pmd++, addr = next, addr != end);
	return 0;
}

static int vmap_pages_pud_range(p4d_t *p4d, unsigned long addr, unsigned long end, pgprot_t prot,
                                struct page **pages, unsigned int *nr, pgtbl_mod_mask *mask)
{
	pud_t *pud = vm_pud_alloc(p4d, addr, mask);
	unsigned long next;

	if (!pud)
		return -ENOMEM;
	do {
		next = level_end(addr, end, PUD_SIZE);
		if (vmap_pages_pmd_range(pud, addr, next, prot, pages, nr, mask))
			return -ENOMEM;
	} while (pud++, addr = next, addr != end);
	return 0;
}

extern "C" int vmap_small_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot,
                                              struct page **pages)
{
	unsigned long start = addr, next;
	pgtbl_mod_mask mask = 0;
	unsigned int nr = 0;
	int err = 0;

	BUG_ON(addr >= end);
	pgd_t *pgd = pgd_offset_k(addr);
	do {
		next = level_end(addr, end, PGDIR_SIZE);
		err = vmap_pages_pud_range(p4d_offset(pgd, addr), addr, next, prot, pages, &nr, &mask);
		if (err)
			break;
	} while (pgd++, addr = next, addr != end);

	if (mask & ARCH_PAGE_TABLE_SYNC_MASK)
		arch_sync_kernel_mappings(start, end);
	return err ? -ENOMEM : 0;
}

extern "C" int __vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot,
                                          struct page **pages, unsigned int page_shift)
{
	if (WARN_ON(page_shift < PAGE_SHIFT) || page_shift == PAGE_SHIFT)
		return vmap_small_pages_range_noflush(addr, end, prot, pages);

	unsigned int nr = (unsigned int)((end - addr) >> PAGE_SHIFT);
	unsigned int step = 1U << (page_shift - PAGE_SHIFT);
	for (unsigned int i = 0; i < nr; i += step) {
		int err = vmap_range_noflush(addr, addr + (1UL << page_shift), (phys_addr_t)page_to_pfn(pages[i]) << PAGE_SHIFT,
		                             prot, page_shift);
		if (err)
			return -ENOMEM;
		addr += 1UL << page_shift;
	}
	return 0;
}

extern "C" int vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot,
                                        struct page **pages, unsigned int page_shift)
{
	return __vmap_pages_range_noflush(addr, end, prot, pages, page_shift);
}

static int vmap_pages_range(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
                            unsigned int page_shift)
{
	/* The architecture needs no cache flush after mapping. */
	return vmap_pages_range_noflush(addr, end, prot, pages, page_shift);
}

/* -- Unmapping -- */

static void vunmap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, pgtbl_mod_mask *mask)
{
	pte_t *pte = pte_offset_kernel(pmd, addr);

	do {
		pte_t old = __pte(__atomic_exchange_n(&pte->pte, 0UL, __ATOMIC_RELAXED));
		WARN_ON(!pte_none(old) && !pte_present(old));
	} while (pte++, addr += PAGE_SIZE, addr != end);
	*mask |= PGTBL_PTE_MODIFIED;
}

static void vunmap_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, pgtbl_mod_mask *mask)
{
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;

	do {
		next = level_end(addr, end, PMD_SIZE);
		if (pmd_clear_huge(pmd)) {
			*mask |= PGTBL_PMD_MODIFIED;
			continue;
		}
		if (pmd_none(*pmd))
			continue;
		if (table_entry_bad(pmd_val(*pmd))) {
			vm_pmd_clear_bad(pmd);
			*mask |= PGTBL_PMD_MODIFIED;
			continue;
		}
		vunmap_pte_range(pmd, addr, next, mask);
		cond_resched();
	} while (pmd++, addr = next, addr != end);
}

static void vunmap_pud_range(p4d_t *p4d, unsigned long addr, unsigned long end, pgtbl_mod_mask *mask)
{
	pud_t *pud = pud_offset(p4d, addr);
	unsigned long next;

	do {
		next = level_end(addr, end, PUD_SIZE);
		if (pud_clear_huge(pud)) {
			*mask |= PGTBL_PUD_MODIFIED;
			continue;
		}
		if (pud_none(*pud))
			continue;
		if (table_entry_bad(pud_val(*pud))) {
			vm_pud_clear_bad(pud);
			*mask |= PGTBL_PUD_MODIFIED;
			continue;
		}
		vunmap_pmd_range(pud, addr, next, mask);
	} while (pud++, addr = next, addr != end);
}

extern "C" void __vunmap_range_noflush(unsigned long start, unsigned long end)
{
	unsigned long addr = start, next;
	pgtbl_mod_mask mask = 0;

	BUG_ON(addr >= end);
	pgd_t *pgd = pgd_offset_k(addr);
	do {
		next = level_end(addr, end, PGDIR_SIZE);
		p4d_t *p4d = p4d_offset(pgd, addr);
		if (p4d_none(*p4d))
			continue;
		if (table_entry_bad(p4d_val(*p4d))) {
			pr_err("bad p4d %016lx\n", (unsigned long)p4d_val(*p4d));
			set_p4d(p4d, __p4d(0));
			mask |= PGTBL_P4D_MODIFIED;
			continue;
		}
		vunmap_pud_range(p4d, addr, next, &mask);
	} while (pgd++, addr = next, addr != end);

	if (mask & ARCH_PAGE_TABLE_SYNC_MASK)
		arch_sync_kernel_mappings(start, end);
}

extern "C" void vunmap_range_noflush(unsigned long start, unsigned long end)
{
	__vunmap_range_noflush(start, end);
}

extern "C" void vunmap_range(unsigned long addr, unsigned long end)
{
	vunmap_range_noflush(addr, end);
	flush_tlb_kernel_range(addr, end);
}

/* -- Translating back -- */

static struct page *pfn_page_or_null(unsigned long pfn)
{
	return pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
}

extern "C" struct page *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = (unsigned long)vmalloc_addr;
	pgd_t *pgd = pgd_offset_k(addr);

	if (pgd_none(*pgd))
		return nullptr;
	p4d_t *p4d = p4d_offset(pgd, addr);
	if (WARN_ON_ONCE(table_entry_bad(p4d_val(*p4d))))
		return nullptr;

	pud_t *pud = pud_offset(p4d, addr);
	if (pud_none(*pud))
		return nullptr;
	if (pud_leaf(*pud))
		return pfn_page_or_null(pud_pfn(*pud) + ((addr & ~PUD_MASK) >> PAGE_SHIFT));
	if (WARN_ON_ONCE(table_entry_bad(pud_val(*pud))))
		return nullptr;

	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return nullptr;
	if (pmd_leaf(*pmd))
		return pfn_page_or_null(pmd_pfn(*pmd) + ((addr & ~PMD_MASK) >> PAGE_SHIFT));
	if (WARN_ON_ONCE(table_entry_bad(pmd_val(*pmd))))
		return nullptr;

	pte_t pte = *pte_offset_kernel(pmd, addr);
	if (!(pte_val(pte) & _PAGE_PRESENT))
		return nullptr;
	return pfn_page_or_null(pte_pfn(pte));
}

/* An address without a mapping yields frame 0. */
extern "C" unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	struct page *page = vmalloc_to_page(vmalloc_addr);
	return page ? page_to_pfn(page) : 0;
}

/* -- Filling entries through a callback (vmap_pfn) -- */

typedef int (*pte_fn_t)(pte_t *pte, unsigned long addr, void *data);

/*
 * Not built yet: the generic page-range walker of address spaces; this one covers the kernel
 * address space: it allocates missing tables and calls fn for every 4 KiB entry in order.
 */
static int vm_apply_to_page_range(unsigned long addr, unsigned long size, pte_fn_t fn, void *data)
{
	unsigned long start = addr, end = addr + size, next;
	pgtbl_mod_mask mask = 0;
	int err = 0;

	if (WARN_ON(addr >= end))
		return -EINVAL;
	pgd_t *pgd = pgd_offset_k(addr);
	do {
		next = level_end(addr, end, PGDIR_SIZE);
		pud_t *pud = vm_pud_alloc(p4d_offset(pgd, addr), addr, &mask);
		if (!pud)
			return -ENOMEM;
		for (unsigned long a = addr, na; a != next && !err; pud++, a = na) {
			na = level_end(a, next, PUD_SIZE);
			pmd_t *pmd = vm_pmd_alloc(pud, a, &mask);
			if (!pmd)
				return -ENOMEM;
			for (unsigned long b = a, nb; b != na && !err; pmd++, b = nb) {
				nb = level_end(b, na, PMD_SIZE);
				pte_t *pte = vm_pte_alloc(pmd, b, &mask);
				if (!pte)
					return -ENOMEM;
				for (unsigned long c = b; c != nb && !err; pte++, c += PAGE_SIZE)
					err = fn(pte, c, data);
				mask |= PGTBL_PTE_MODIFIED;
			}
		}
	} while (!err && (pgd++, addr = next, addr != end));

	if (mask & ARCH_PAGE_TABLE_SYNC_MASK)
		arch_sync_kernel_mappings(start, end);
	return err;
}

/* ---- Reservations ---------------------------------------------------------------------------- */

/* Pages handed out by vmalloc and not yet freed. */
static long nr_vmalloc_pages;

extern "C" unsigned long vmalloc_nr_pages(void)
{
	return (unsigned long)__atomic_load_n(&nr_vmalloc_pages, __ATOMIC_RELAXED);
}

extern "C" struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long shift,
                                                unsigned long flags, unsigned long start, unsigned long end,
                                                int node, gfp_t gfp_mask, const void *caller)
{
	unsigned long requested_size = size;
	struct vm_struct *area;
	struct vmap_area *va;

	BUG_ON(in_interrupt());
	size = ALIGN(size, 1UL << shift);
	if (!size)
		return nullptr;

	/* I/O mappings are aligned to their own size, from 4 KiB up to 1 GiB. */
	if (flags & VM_IOREMAP)
		align = 1UL << clamp(get_count_order_long(size), (int)PAGE_SHIFT, 30);

	area = (struct vm_struct *)kzalloc(sizeof(*area), gfp_mask & GFP_RECLAIM_MASK);
	if (!area)
		return nullptr;

	if (!(flags & VM_NOGUARD))
		size += PAGE_SIZE;

	area->flags = flags;
	area->caller = caller;
	area->requested_size = requested_size;

	va = alloc_vmap_area(size, align, start, end, node, gfp_mask, 0, area);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}
	return area;
}

extern "C" struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
                                                  unsigned long end, const void *caller)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, start, end, NUMA_NO_NODE, GFP_KERNEL, caller);
}

extern "C" struct vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL,
	                          __builtin_return_address(0));
}

extern "C" struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL,
	                          caller);
}

extern "C" struct vm_struct *find_vm_area(const void *addr)
{
	struct vmap_area *va = find_vmap_area((unsigned long)addr);
	return va ? va->vm : nullptr;
}

extern "C" struct vm_struct *remove_vm_area(const void *addr)
{
	struct vmap_area *va;
	struct vm_struct *vm;

	if (WARN(!IS_ALIGNED((unsigned long)addr, PAGE_SIZE), "Trying to vfree() bad address (%p)\n", addr))
		return nullptr;

	/* An area without a vm_struct is not ours to take apart: leave it where it is. */
	va = find_vmap_area((unsigned long)addr);
	if (!va || !va->vm)
		return nullptr;
	va = find_unlink_vmap_area((unsigned long)addr);
	if (!va)
		return nullptr;
	vm = va->vm;

	/* The whole range, guard page included; the flush is left to the lazy purge. */
	vunmap_range_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
	return vm;
}

extern "C" void free_vm_area(struct vm_struct *area)
{
	struct vm_struct *ret = remove_vm_area(area->addr);
	BUG_ON(ret != area);
	kfree(area);
}

/* ---- Freeing --------------------------------------------------------------------------------- */

/* Per CPU: addresses whose freeing was deferred out of atomic context, linked through their first word. */
static DEFINE_PER_CPU(void *, vfree_deferred);

static void delayed_vfree_work(void **list)
{
	void *t = __atomic_exchange_n(list, nullptr, __ATOMIC_ACQUIRE);

	while (t) {
		void *next = *(void **)t;
		vfree(t);
		t = next;
	}
}

/*
 * Not built yet: workqueues; instead of each CPU's work item, the next vmalloc or vfree call made
 * in process context drains the deferred lists.
 */
static void vfree_drain_deferred(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		void **list = per_cpu_ptr(&vfree_deferred, cpu);
		if (READ_ONCE(*list))
			delayed_vfree_work(list);
	}
}

extern "C" void vfree_atomic(const void *addr)
{
	void **list = this_cpu_ptr(&vfree_deferred);
	void *head;

	if (!addr)
		return;
	/* Lock-free push: an interrupt on this CPU may push too. */
	head = __atomic_load_n(list, __ATOMIC_RELAXED);
	do {
		*(void **)addr = head;
	} while (!__atomic_compare_exchange_n(list, &head, (void *)addr, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED));
}

/* Drop the direct-map aliases of the pages along with every stale vmalloc translation. */
static void vm_reset_perms(struct vm_struct *area)
{
	unsigned int page_order = area->page_order;

	for (unsigned int i = 0; i < area->nr_pages; i += 1U << page_order)
		if (area->pages[i])
			set_direct_map_invalid_noflush(area->pages[i]);
	vm_unmap_aliases();
	for (unsigned int i = 0; i < area->nr_pages; i += 1U << page_order)
		if (area->pages[i])
			set_direct_map_default_noflush(area->pages[i]);
}

extern "C" void vfree(const void *addr)
{
	struct vm_struct *vm;

	if (in_interrupt()) {
		vfree_atomic(addr);
		return;
	}
	vfree_drain_deferred();
	if (!addr)
		return;

	vm = remove_vm_area(addr);
	if (!vm) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}

	if (vm->flags & VM_RESET_PERMS)
		vm_reset_perms(vm);

	for (unsigned int i = 0; i < vm->nr_pages; i++) {
		struct page *page = vm->pages[i];

		BUG_ON(!page);
		// Not built yet: memory-cgroup statistics; nothing was charged.
		__free_pages(page, 0);
		cond_resched();
	}
	if (!(vm->flags & VM_PUT_PAGES))
		__atomic_sub_fetch(&nr_vmalloc_pages, (long)vm->nr_pages, __ATOMIC_RELAXED);
	vm_kvfree(vm->pages);
	kfree(vm);
}

extern "C" void vunmap(const void *addr)
{
	struct vm_struct *vm;

	BUG_ON(in_interrupt());
	if (!addr)
		return;
	vm = remove_vm_area(addr);
	if (!vm) {
		WARN(1, KERN_ERR "Trying to vunmap() nonexistent vm area (%p)\n", addr);
		return;
	}
	kfree(vm);
}

/* ---- Mappings of given memory ---------------------------------------------------------------- */

extern "C" void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot)
{
	struct vm_struct *area;
	unsigned long addr, size;

	if (WARN_ON_ONCE(flags & VM_RESET_PERMS))
		return nullptr;
	/* The guard page protects the next area: it always stays. */
	if (WARN_ON_ONCE(flags & VM_NOGUARD))
		flags &= ~VM_NOGUARD;
	if (count > totalram_pages())
		return nullptr;

	size = (unsigned long)count << PAGE_SHIFT;
	area = get_vm_area_caller(size, flags, __builtin_return_address(0));
	if (!area)
		return nullptr;

	addr = (unsigned long)area->addr;
	if (vmap_pages_range(addr, addr + size, pgprot_nx(prot), pages, PAGE_SHIFT) < 0) {
		vunmap(area->addr);
		return nullptr;
	}
	if (flags & VM_PUT_PAGES) {
		area->pages = pages;
		area->nr_pages = count;
	}
	return area->addr;
}

struct vmap_pfn_data {
	unsigned long *pfns;
	pgprot_t prot;
	unsigned int idx;
};

static int vmap_pfn_apply(pte_t *pte, unsigned long, void *private_)
{
	struct vmap_pfn_data *data = (struct vmap_pfn_data *)private_;
	unsigned long pfn = data->pfns[data->idx];

	/* Frames with a page descriptor belong to vmap, not here. */
	if (WARN_ON_ONCE(pfn_valid(pfn)))
		return -EINVAL;
	// Not built yet: the "special" software bit of entries; the frame is mapped as it is.
	set_pte(pte, pfn_pte(pfn, data->prot));
	data->idx++;
	return 0;
}

extern "C" void *vmap_pfn(unsigned long *pfns, unsigned int count, pgprot_t prot)
{
	struct vmap_pfn_data data = { pfns, pgprot_nx(prot), 0 };
	struct vm_struct *area;

	area = get_vm_area_caller((unsigned long)count * PAGE_SIZE, VM_IOREMAP, __builtin_return_address(0));
	if (!area)
		return nullptr;
	if (vm_apply_to_page_range((unsigned long)area->addr, (unsigned long)count * PAGE_SIZE, vmap_pfn_apply,
	                           &data)) {
		free_vm_area(area);
		return nullptr;
	}
	return area->addr;
}

static int check_sparse_vm_area(struct vm_struct *area, unsigned long start, unsigned long end)
{
	if (WARN_ON_ONCE(area->flags & VM_RESET_PERMS) || WARN_ON_ONCE(area->flags & VM_NOGUARD) ||
	    WARN_ON_ONCE(!(area->flags & VM_SPARSE)))
		return -EINVAL;
	if ((end - start) >> PAGE_SHIFT > totalram_pages())
		return -E2BIG;
	if (start < (unsigned long)area->addr || (void *)end > (char *)area->addr + get_vm_area_size(area))
		return -ERANGE;
	return 0;
}

extern "C" int vm_area_map_pages(struct vm_struct *area, unsigned long start, unsigned long end,
                                 struct page **pages)
{
	int err = check_sparse_vm_area(area, start, end);

	if (err)
		return err;
	return vmap_pages_range(start, end, PAGE_KERNEL, pages, PAGE_SHIFT);
}

extern "C" void vm_area_unmap_pages(struct vm_struct *area, unsigned long start, unsigned long end)
{
	if (check_sparse_vm_area(area, start, end))
		return;
	vunmap_range(start, end);
}

/* ---- Allocation ------------------------------------------------------------------------------ */

static unsigned int vm_area_alloc_pages(gfp_t gfp, unsigned int order, unsigned int nr_pages,
                                        struct page **pages)
{
	unsigned int nr_allocated = 0;

	if (!order) {
		while (nr_allocated < nr_pages) {
			unsigned int nr_request = min(nr_pages - nr_allocated, 100U);
			unsigned int nr = (unsigned int)alloc_pages_bulk_noprof(gfp, 0, nullptr, (int)nr_request,
			                                                         nullptr, pages + nr_allocated);

			nr_allocated += nr;
			cond_resched();
			if (nr != nr_request)
				break;
		}
	} else {
		gfp &= ~__GFP_NOFAIL;
	}

	while (nr_allocated < nr_pages) {
		if (!(gfp & __GFP_NOFAIL) && fatal_signal_pending(current))
			break;
		struct page *page = alloc_pages(gfp, order);
		if (!page)
			break;
		if (order)
			split_page(page, order);
		/* A block never straddles the end: the area is a multiple of the block size. */
		for (unsigned int i = 0; i < (1U << order); i++)
			pages[nr_allocated + i] = page + i;
		cond_resched();
		nr_allocated += 1U << order;
	}
	return nr_allocated;
}

static void *__vmalloc_area_node(struct vm_struct *area, gfp_t gfp_mask, pgprot_t prot, unsigned int page_shift,
                                 int node)
{
	const gfp_t nested_gfp = (gfp_mask & GFP_RECLAIM_MASK) | __GFP_ZERO;
	bool nofail = gfp_mask & __GFP_NOFAIL;
	unsigned long addr = (unsigned long)area->addr;
	unsigned long size = get_vm_area_size(area);
	unsigned int nr_small_pages = (unsigned int)(size >> PAGE_SHIFT);
	unsigned long array_size = (unsigned long)nr_small_pages * sizeof(struct page *);
	int ret;

	if (!(gfp_mask & (GFP_DMA | GFP_DMA32)))
		gfp_mask |= __GFP_HIGHMEM;

	if (array_size > PAGE_SIZE)
		area->pages = (struct page **)__vmalloc_node_noprof(array_size, 1, nested_gfp, node, area->caller);
	else
		area->pages = (struct page **)kmalloc(array_size, nested_gfp);
	if (!area->pages) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to allocated page array size %lu",
		              (unsigned long)nr_small_pages * PAGE_SIZE, array_size);
		free_vm_area(area);
		return nullptr;
	}

	area->page_order = page_shift - PAGE_SHIFT;
	area->nr_pages = vm_area_alloc_pages(gfp_mask | __GFP_NOWARN, area->page_order, nr_small_pages, area->pages);
	__atomic_add_fetch(&nr_vmalloc_pages, (long)area->nr_pages, __ATOMIC_RELAXED);
	// Not built yet: memory cgroups; __GFP_ACCOUNT charges nothing.

	if (area->nr_pages != nr_small_pages) {
		if (!fatal_signal_pending(current) && area->page_order == 0)
			warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to allocate pages",
			              (unsigned long)area->nr_pages * PAGE_SIZE);
		goto fail;
	}

	// Not built yet: allocation scopes (no-I/O, no-file-system); page tables use GFP_KERNEL.
	do {
		ret = vmap_pages_range(addr, addr + size, prot, area->pages, page_shift);
		if (nofail && ret < 0)
			schedule_timeout_uninterruptible(1);
	} while (nofail && ret < 0);

	if (ret < 0) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to map pages",
		              (unsigned long)area->nr_pages * PAGE_SIZE);
		goto fail;
	}
	return area->addr;

fail:
	vfree(area->addr);
	return nullptr;
}

extern "C" void *__vmalloc_node_range_noprof(unsigned long size, unsigned long align, unsigned long start,
                                             unsigned long end, gfp_t gfp_mask, pgprot_t prot,
                                             unsigned long vm_flags, int node, const void *caller)
{
	const unsigned long real_size = size;
	const unsigned long real_align = align;
	unsigned int shift = PAGE_SHIFT;
	struct vm_struct *area;
	void *ret;

	vfree_drain_deferred();
	if (WARN_ON_ONCE(!size))
		return nullptr;

	if ((size >> PAGE_SHIFT) > totalram_pages()) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, exceeds total pages", real_size);
		return nullptr;
	}

	if (vmap_allow_huge && (vm_flags & VM_HUGE_OK)) {
		if (boot_cpu_has(X86_FEATURE_PSE) && size >= PMD_SIZE)
			shift = PMD_SHIFT;
		align = max(real_align, 1UL << shift);
	}

again:
	area = __get_vm_area_node(real_size, align, shift, VM_VMALLOC | VM_UNINITIALISED | vm_flags, start, end,
	                          node, gfp_mask, caller);
	if (!area) {
		bool nofail = gfp_mask & __GFP_NOFAIL;
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, vm_struct allocation failed%s", real_size,
		              nofail ? ". Retrying." : "");
		if (nofail) {
			schedule_timeout_uninterruptible(1);
			goto again;
		}
		goto fail;
	}

	ret = __vmalloc_area_node(area, gfp_mask, prot, shift, node);
	if (!ret)
		goto fail;

	/* Readers that skip unfinished areas see the filled structure once the flag is gone. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	area->flags &= ~VM_UNINITIALISED;
	return area->addr;

fail:
	if (shift > PAGE_SHIFT) {
		shift = PAGE_SHIFT;
		align = real_align;
		goto again;
	}
	return nullptr;
}

extern "C" void *__vmalloc_node_noprof(unsigned long size, unsigned long align, gfp_t gfp_mask, int node,
                                       const void *caller)
{
	return __vmalloc_node_range_noprof(size, align, VMALLOC_START, VMALLOC_END, gfp_mask, PAGE_KERNEL, 0, node,
	                                   caller);
}

extern "C" void *__vmalloc_noprof(unsigned long size, gfp_t gfp_mask)
{
	return __vmalloc_node_noprof(size, 1, gfp_mask, NUMA_NO_NODE, __builtin_return_address(0));
}

extern "C" void *vmalloc_noprof(unsigned long size)
{
	return __vmalloc_node_noprof(size, 1, GFP_KERNEL, NUMA_NO_NODE, __builtin_return_address(0));
}

extern "C" void *vzalloc_noprof(unsigned long size)
{
	return __vmalloc_node_noprof(size, 1, GFP_KERNEL | __GFP_ZERO, NUMA_NO_NODE, __builtin_return_address(0));
}

extern "C" void *vmalloc_node_noprof(unsigned long size, int node)
{
	return __vmalloc_node_noprof(size, 1, GFP_KERNEL, node, __builtin_return_address(0));
}

extern "C" void *vzalloc_node_noprof(unsigned long size, int node)
{
	return __vmalloc_node_noprof(size, 1, GFP_KERNEL | __GFP_ZERO, node, __builtin_return_address(0));
}

extern "C" void *vmalloc_32_noprof(unsigned long size)
{
	return __vmalloc_node_noprof(size, 1, GFP_KERNEL | GFP_DMA32, NUMA_NO_NODE, __builtin_return_address(0));
}

extern "C" void *vmalloc_user_noprof(unsigned long size)
{
	return __vmalloc_node_range_noprof(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, GFP_KERNEL | __GFP_ZERO,
	                                   PAGE_KERNEL, VM_USER, NUMA_NO_NODE, __builtin_return_address(0));
}

extern "C" void *vmalloc_32_user_noprof(unsigned long size)
{
	return __vmalloc_node_range_noprof(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END,
	                                   GFP_KERNEL | GFP_DMA32 | __GFP_ZERO, PAGE_KERNEL, VM_USER, NUMA_NO_NODE,
	                                   __builtin_return_address(0));
}

extern "C" void *vmalloc_huge_noprof(unsigned long size, gfp_t gfp_mask)
{
	return __vmalloc_node_range_noprof(size, 1, VMALLOC_START, VMALLOC_END, gfp_mask, PAGE_KERNEL, VM_HUGE_OK,
	                                   NUMA_NO_NODE, __builtin_return_address(0));
}

extern "C" void *vrealloc_noprof(const void *p, size_t size, gfp_t flags)
{
	struct vm_struct *vm = nullptr;
	size_t alloced_size = 0, old_size = 0;
	void *n;

	if (!size) {
		vfree(p);
		return nullptr;
	}

	if (p) {
		vm = find_vm_area(p);
		if (!vm) {
			WARN(1, "Trying to vrealloc() nonexistent vm area (%p)\n", p);
			return nullptr;
		}
		alloced_size = get_vm_area_size(vm);
		old_size = vm->requested_size;
		if (WARN(alloced_size < old_size, "vrealloc() has mismatched area vs requested sizes (%p)\n", p))
			return nullptr;
	}

	if (vm && size <= old_size) {
		/* Freed bytes must not come back with old contents to a caller that asked for zeroes. */
		if (init_on_free || init_on_alloc || (flags & __GFP_ZERO))
			memset((char *)p + size, 0, old_size - size);
		vm->requested_size = size;
		return (void *)p;
	}
	if (vm && size <= alloced_size) {
		vm->requested_size = size;
		return (void *)p;
	}

	n = __vmalloc_node_noprof(size, 1, flags, NUMA_NO_NODE, __builtin_return_address(0));
	if (!n)
		return nullptr;
	if (p) {
		memcpy(n, p, old_size);
		vfree(p);
	}
	return n;
}

/* ---- Start-up -------------------------------------------------------------------------------- */

extern "C" void __init vmalloc_init(void)
{
	/* A second start-up would lose every busy area. */
	if (WARN_ON_ONCE(vmap_area_initialized()))
		return;
	// Not built yet: vmap blocks; there is no per-CPU block queue to set up.
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(&vfree_deferred, cpu) = nullptr;
	vmap_area_setup(num_possible_cpus());
	// Not built yet: shrinkers; the "vmap-node" pools are decayed by purges only.
}

// Not built yet: /proc; there is no file to create.
extern "C" int proc_vmalloc_init(void)
{
	return 0;
}

/* ---- Congruent areas of the per-CPU allocator ------------------------------------------------ */

extern "C" void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms)
{
	for (int i = 0; i < nr_vms; i++)
		free_vm_area(vms[i]);
	kfree(vms);
}
