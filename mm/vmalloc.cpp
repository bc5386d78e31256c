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
#include <asm/pgtable_walk.h>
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

/* The bit of the level whose entries changed: 0x10 for the lowest up to 0x2 for the top. */
static constexpr pgtbl_mod_mask pgtbl_modified(pt_level l)
{
	return 0x20u >> int(l);
}
static_assert(pgtbl_modified(pt_level::pgd) == PGTBL_P4D_MODIFIED &&
              pgtbl_modified(pt_level::pte) == PGTBL_PTE_MODIFIED);

#define GFP_PGTABLE_KERNEL (GFP_KERNEL | __GFP_ZERO)

// Not built yet: the report of a corrupt table entry; the entry is named and cleared.
static void vm_clear_bad(pt_level l, u64 *slot)
{
	pr_err("bad %s %016lx\n", pt_info(l).name, (unsigned long)*slot);
	pt_set(l, slot, 0);
}

/* Not built yet: the map lock of the kernel address space; nothing walks kernel tables under it. */
static inline bool vm_map_trylock(void) { return true; }
static inline void vm_map_unlock(void) {}

/*
 * What vmalloc's walks share: the levels they changed, and missing tables taken from the page
 * allocator. Not built yet: the kernel address space (init_mm) with its page-table lock and table
 * allocators; only one CPU changes kernel tables.
 */
struct vm_walk : pt_walk_ops {
	pgtbl_mod_mask mask = 0;

	/* Descends into the slot's table, allocated when missing; a large leaf is never split here. */
	template <pt_level L> int table(u64 *slot, u64 **child)
	{
		bool made;
		int r = pt_descend_or_make(
			L, slot, _PAGE_TABLE, [] { return (void *)get_zeroed_page(GFP_PGTABLE_KERNEL); }, child, &made);
		if (made)
			mask |= pgtbl_modified(L);
		return r;
	}

	/* Runs the walk over the kernel's tables and tells other top-level tables of new entries. */
	template <class Walk> static int run(Walk &walk, unsigned long start, unsigned long end)
	{
		int err = pt_walk<pt_level::pgd>(walk, &init_top_table->pgd, start, end);
		if (walk.mask & ARCH_PAGE_TABLE_SYNC_MASK)
			arch_sync_kernel_mappings(start, end);
		return err;
	}
};

/* -- Mapping a physical range -- */

/* A large leaf for [addr, end) at a level that can hold one; a table in the way goes if it can. */
template <pt_level L>
static bool vmap_try_huge(u64 *slot, unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot,
                          unsigned int max_page_shift)
{
	constexpr bool pud = L == pt_level::pud;

	if (max_page_shift < pt_info(L).shift || !boot_cpu_has(pud ? X86_FEATURE_GBPAGES : X86_FEATURE_PSE))
		return false;
	if (!pt_leaf_fits(L, addr, end, phys_addr))
		return false;
	if (pt_table_entry(L, *slot)) {
		/* A table is in the way: it goes only if no walker can be using it. */
		if (!vm_map_trylock())
			return false;
		int freed = pud ? pud_free_pmd_page((pud_t *)slot, addr) : pmd_free_pte_page((pmd_t *)slot, addr);
		int ok = freed && (pud ? pud_set_huge((pud_t *)slot, phys_addr, prot)
		                       : pmd_set_huge((pmd_t *)slot, phys_addr, prot));
		vm_map_unlock();
		return ok;
	}
	return pud ? pud_set_huge((pud_t *)slot, phys_addr, prot) : pmd_set_huge((pmd_t *)slot, phys_addr, prot);
}

struct vmap_phys_walk : vm_walk {
	unsigned long start;
	phys_addr_t phys_addr;
	pgprot_t prot;
	unsigned int max_page_shift;

	template <pt_level L> int visit(u64 *slot, unsigned long addr, unsigned long next, u64 **child)
	{
		phys_addr_t phys = phys_addr + (addr - start);

		if constexpr (L == pt_level::pte) {
			unsigned long pfn = phys >> PAGE_SHIFT;
			if (!pt_none(L, *slot)) {
				if (pfn_valid(pfn))
					dump_page(pfn_to_page(pfn), "remapping already mapped page");
				BUG();
			}
			set_pte((pte_t *)slot, pfn_pte(pfn, prot));
			mask |= PGTBL_PTE_MODIFIED;
			return PT_NEXT;
		} else {
			if constexpr (L == pt_level::pmd || L == pt_level::pud) {
				if (vmap_try_huge<L>(slot, addr, next, phys, prot, max_page_shift)) {
					mask |= pgtbl_modified(L);
					return PT_NEXT;
				}
			}
			return table<L>(slot, child);
		}
	}
};

extern "C" int vmap_range_noflush(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot,
                                  unsigned int max_page_shift)
{
	vmap_phys_walk walk;

	BUG_ON(addr >= end);
	walk.start = addr;
	walk.phys_addr = phys_addr;
	walk.prot = prot;
	walk.max_page_shift = max_page_shift;
	return vm_walk::run(walk, addr, end);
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

/* -- Filling 4 KiB entries through a callback (vmap of pages, vmap_pfn) -- */

typedef int (*pte_fn_t)(pte_t *pte, unsigned long addr, void *data);

/*
 * Not built yet: applying a function to the entries of any address space; this covers the
 * kernel's: it allocates missing tables and calls fn for every 4 KiB entry in order.
 */
struct vm_apply_walk : vm_walk {
	pte_fn_t fn;
	void *data;

	template <pt_level L> int visit(u64 *slot, unsigned long addr, unsigned long, u64 **child)
	{
		if constexpr (L == pt_level::pte) {
			mask |= PGTBL_PTE_MODIFIED;
			return fn((pte_t *)slot, addr, data);
		} else {
			return table<L>(slot, child);
		}
	}
};

static int vm_apply_range(unsigned long addr, unsigned long end, pte_fn_t fn, void *data)
{
	vm_apply_walk walk;

	walk.fn = fn;
	walk.data = data;
	return vm_walk::run(walk, addr, end);
}

static int vm_apply_to_page_range(unsigned long addr, unsigned long size, pte_fn_t fn, void *data)
{
	if (WARN_ON(addr >= addr + size))
		return -EINVAL;
	return vm_apply_range(addr, addr + size, fn, data);
}

/* -- Mapping pages -- */

struct vmap_pages_data {
	struct page **pages;
	unsigned int nr;
	pgprot_t prot;
};

static int vmap_pages_apply(pte_t *pte, unsigned long, void *private_)
{
	struct vmap_pages_data *data = (struct vmap_pages_data *)private_;
	struct page *page = data->pages[data->nr];

	if (WARN_ON(!pte_none(*pte)))
		return -EBUSY;
	if (WARN_ON(!page))
		return -ENOMEM;
	unsigned long pfn = page_to_pfn(page);
	if (WARN_ON(!pfn_valid(pfn)))
		return -EINVAL;
	set_pte(pte, pfn_pte(pfn, data->prot));
	data->nr++;
	return 0;
}

extern "C" int vmap_small_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot,
                                              struct page **pages)
{
	struct vmap_pages_data data = { pages, 0, prot };

	BUG_ON(addr >= end);
	return vm_apply_range(addr, end, vmap_pages_apply, &data) ? -ENOMEM : 0;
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

struct vunmap_walk : pt_walk_ops {
	pgtbl_mod_mask mask = 0;

	template <pt_level L> int visit(u64 *slot, unsigned long, unsigned long, u64 **child)
	{
		if constexpr (L == pt_level::pte) {
			pte_t old = __pte(__atomic_exchange_n(slot, 0UL, __ATOMIC_RELAXED));
			WARN_ON(!pte_none(old) && !pte_present(old));
			mask |= PGTBL_PTE_MODIFIED;
			return PT_NEXT;
		} else {
			if (pt_large(L, *slot)) {
				pt_set(L, slot, 0);
				mask |= pgtbl_modified(L);
				return PT_NEXT;
			}
			if (pt_none(L, *slot))
				return PT_NEXT;
			if (!pt_table_entry(L, *slot)) {
				vm_clear_bad(L, slot);
				mask |= pgtbl_modified(L);
				return PT_NEXT;
			}
			*child = pt_table(*slot);
			return PT_DESCEND;
		}
	}

	template <pt_level L> int ascend(u64 *, unsigned long, unsigned long, u64 *, int r)
	{
		if (L == pt_level::pmd)
			cond_resched();
		return r;
	}
};

extern "C" void __vunmap_range_noflush(unsigned long start, unsigned long end)
{
	vunmap_walk walk;

	BUG_ON(start >= end);
	vm_walk::run(walk, start, end);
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
	pt_slot found = pt_lookup<pt_level::pgd>(&init_top_table->pgd, addr);
	pt_level l = found.level;
	u64 e = READ_ONCE(*found.slot);

	if (pt_none(l, e))
		return nullptr;
	if (l == pt_level::pte)
		return (e & _PAGE_PRESENT) ? pfn_page_or_null(pte_pfn(__pte(e))) : nullptr;
	/* Neither empty nor a table nor a leaf: a corrupt entry. */
	if (WARN_ON_ONCE(!pt_large(l, e)))
		return nullptr;
	unsigned long pfn = __entry_frame(e, pt_info(l).leaf_frame) >> PAGE_SHIFT;
	return pfn_page_or_null(pfn + ((addr & ~pt_mask(l)) >> PAGE_SHIFT));
}

/* An address without a mapping yields frame 0. */
extern "C" unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	struct page *page = vmalloc_to_page(vmalloc_addr);
	return page ? page_to_pfn(page) : 0;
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
