// vmalloc, vmap and the page tables of kernel virtual ranges on the real machine.
#include <zorvo/ktest.h>
#include <zorvo/kernel.h>
#include <zorvo/mm.h>
#include <zorvo/cpumask.h>
#include <zorvo/percpu.h>
#include <zorvo/string.h>
#include <zorvo/vmalloc.h>
#include <zorvo/vmstat.h>
#include <asm/cpufeature.h>
#include <asm/pgtable.h>
#include "mm_test_util.h"

/* Pages vmalloc takes for n pages: an array of more than a page is itself vmalloc'ed. */
static unsigned long vmalloc_pages_for(unsigned long n)
{
	unsigned long array = n * sizeof(struct page *);
	return n + (array > PAGE_SIZE ? (array + PAGE_SIZE - 1) / PAGE_SIZE : 0);
}

/* A value that depends on the byte offset: a misplaced page shows up as a wrong value. */
static inline u64 pattern(unsigned long off)
{
	return (off * 0x9e3779b97f4a7c15UL) ^ 0x5a5a5a5a5a5a5a5aUL;
}

/* The PMD entry mapping a kernel virtual address, or NULL above a leaf or a hole. */
static pmd_t *kernel_pmd(unsigned long addr)
{
	pgd_t *pgd = pgd_offset_k(addr);
	if (pgd_none(*pgd))
		return nullptr;
	pud_t *pud = pud_offset(p4d_offset(pgd, addr), addr);
	if (pud_none(*pud) || pud_leaf(*pud))
		return nullptr;
	return pmd_offset(pud, addr);
}

/*
 * Every size from one byte to 64 MiB: the memory holds what was written, the pages behind each
 * address are the ones in the area's array, and vfree gives every page back. A first round warms
 * up page tables and object caches, so the second one must leave the free-page count exactly as
 * it found it.
 */
KTEST(vmalloc, sizes_keep_contents_and_return_pages)
{
	const unsigned long sizes[] = { 1, PAGE_SIZE, 3 * PAGE_SIZE + 1, 2UL << 20, 64UL << 20 };

	for (unsigned long size : sizes) {
		for (int round = 0; round < 2; round++) {
			vm_unmap_aliases();
			unsigned long free_before = free_and_cached();
			unsigned long vm_before = vmalloc_nr_pages();
			unsigned long pages = (size + PAGE_SIZE - 1) / PAGE_SIZE;

			char *p = (char *)vmalloc(size);
			KASSERT(p);
			KEXPECT(is_vmalloc_addr(p));
			KEXPECT_EQ(vmalloc_nr_pages(), vm_before + vmalloc_pages_for(pages));
			KEXPECT(free_and_cached() + pages <= free_before);

			struct vm_struct *vm = find_vm_area(p);
			KASSERT(vm);
			KEXPECT(vm->addr == p);
			KEXPECT_EQ(vm->size, pages * PAGE_SIZE + PAGE_SIZE); /* the guard page */
			KEXPECT_EQ(vm->requested_size, size);
			KEXPECT_EQ((unsigned long)vm->nr_pages, pages);
			KEXPECT(vm->flags & VM_VMALLOC);
			KEXPECT(!(vm->flags & VM_UNINITIALISED));

			/* One word every 512 bytes, and the last byte. */
			for (unsigned long off = 0; off + 8 <= size; off += 512)
				*(u64 *)(p + off) = pattern(off);
			p[size - 1] = 0x77;
			bool same = true, aliases = true;
			for (unsigned long off = 0; off + 8 <= size; off += 512) {
				same &= *(u64 *)(p + off) == pattern(off);
				/* The direct-map alias of the page behind it sees the same bytes. */
				struct page *page = vmalloc_to_page(p + off);
				aliases &= page == vm->pages[off / PAGE_SIZE] &&
				           *(u64 *)((char *)page_address(page) + off % PAGE_SIZE) == pattern(off);
			}
			KEXPECT(same);
			KEXPECT(aliases);
			KEXPECT_EQ(p[size - 1], 0x77);
			KEXPECT(!vmalloc_to_page(p + pages * PAGE_SIZE)); /* nothing behind the guard */
			KEXPECT_EQ(vmalloc_to_pfn(p), page_to_pfn(vm->pages[0]));

			vfree(p);
			KEXPECT(!find_vm_area(p));
			KEXPECT(!vmalloc_to_page(p)); /* unmapped at once, though the range is lazy */
			KEXPECT_EQ(vmalloc_nr_pages(), vm_before);
			vm_unmap_aliases();
			if (round == 1)
				KEXPECT_EQ(free_and_cached(), free_before);
		}
	}
}

/*
 * Many live areas of random sizes, freed in random order: ranges come back through lazy purges
 * and the per-node pools and are mapped again; every area keeps its own contents throughout.
 */
KTEST(vmalloc, churn_keeps_areas_apart)
{
	enum { SLOTS = 24, ROUNDS = 600 };
	struct {
		u64 *p;
		unsigned long words;
		u64 tag;
	} slot[SLOTS] = {};
	u64 seed = 0x2545f4914f6cdd1dUL;
	auto next = [&seed]() {
		seed ^= seed << 13;
		seed ^= seed >> 7;
		seed ^= seed << 17;
		return seed;
	};
	unsigned long vm_before = vmalloc_nr_pages();
	bool intact = true;

	for (int round = 0; round < ROUNDS; round++) {
		auto &s = slot[next() % SLOTS];
		if (s.p) {
			for (unsigned long i = 0; i < s.words; i += 61)
				intact &= s.p[i] == (s.tag ^ i);
			vfree(s.p);
			s.p = nullptr;
			continue;
		}
		unsigned long pages = 1 + next() % (next() % 4 ? 8 : 300);
		s.words = pages * PAGE_SIZE / 8;
		s.tag = next();
		s.p = (u64 *)vmalloc(pages * PAGE_SIZE);
		KASSERT(s.p);
		for (unsigned long i = 0; i < s.words; i++)
			s.p[i] = s.tag ^ i;
	}
	for (auto &s : slot) {
		if (!s.p)
			continue;
		for (unsigned long i = 0; i < s.words; i += 61)
			intact &= s.p[i] == (s.tag ^ i);
		vfree(s.p);
	}
	KEXPECT(intact);
	KEXPECT_EQ(vmalloc_nr_pages(), vm_before);
}

KTEST(vmalloc, zeroed_variants_and_bad_sizes)
{
	char *p = (char *)vmalloc(5 * PAGE_SIZE);
	KASSERT(p);
	memset(p, 0xee, 5 * PAGE_SIZE);
	vfree(p);
	vm_unmap_aliases();

	struct {
		void *(*alloc)(unsigned long);
		unsigned long flag;
	} zeroed[] = { { vzalloc_noprof, 0 }, { vmalloc_user_noprof, VM_USER }, { vmalloc_32_user_noprof, VM_USER } };
	for (auto &z : zeroed) {
		unsigned char *q = (unsigned char *)z.alloc(5 * PAGE_SIZE);
		KASSERT(q);
		bool zero = true;
		for (unsigned long i = 0; i < 5 * PAGE_SIZE; i++)
			zero &= q[i] == 0;
		KEXPECT(zero);
		KEXPECT_EQ(find_vm_area(q)->flags & VM_USER, z.flag);
		vfree(q);
	}

	/* 32-bit variants stay below 4 GiB. */
	p = (char *)vmalloc_32(3 * PAGE_SIZE);
	KASSERT(p);
	for (int i = 0; i < 3; i++)
		KEXPECT(vmalloc_to_pfn(p + i * PAGE_SIZE) < (1UL << (32 - PAGE_SHIFT)));
	vfree(p);

	/* More than the machine has fails before anything is reserved. */
	unsigned long vm_before = vmalloc_nr_pages();
	KEXPECT(!__vmalloc((totalram_pages() + 1) * PAGE_SIZE, GFP_KERNEL | __GFP_NOWARN));
	KEXPECT_EQ(vmalloc_nr_pages(), vm_before);
	vfree(nullptr);
}

KTEST(vmalloc, vmap_maps_given_pages)
{
	struct page *pages[4];
	for (int i = 0; i < 4; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		KASSERT(pages[i]);
		*(u64 *)page_address(pages[i]) = 0x1000 + (u64)i;
	}

	char *v = (char *)vmap(pages, 4, VM_VMAP, PAGE_KERNEL);
	KASSERT(v);
	KEXPECT(is_vmalloc_addr(v));
	for (int i = 0; i < 4; i++) {
		KEXPECT_EQ(*(u64 *)(v + i * PAGE_SIZE), 0x1000 + (u64)i);
		KEXPECT(vmalloc_to_page(v + i * PAGE_SIZE + 8) == pages[i]);
	}
	/* Writes through the mapping land in the pages themselves. */
	*(u64 *)(v + 2 * PAGE_SIZE + 16) = 0xabcdef;
	KEXPECT_EQ(*(u64 *)((char *)page_address(pages[2]) + 16), 0xabcdefUL);

	struct vm_struct *vm = find_vm_area(v + 3 * PAGE_SIZE);
	KASSERT(vm);
	KEXPECT(vm->flags & VM_VMAP);
	KEXPECT_EQ(vm->size, 5 * PAGE_SIZE);
	KEXPECT(!vm->pages); /* the caller keeps its pages */

	vunmap(v);
	KEXPECT(!find_vm_area(v));
	KEXPECT(!vmalloc_to_page(v));
	for (int i = 0; i < 4; i++) {
		KEXPECT_EQ(*(u64 *)page_address(pages[i]) & 0xffff, 0x1000 + (u64)i);
		__free_page(pages[i]);
	}
}

KTEST(vmalloc, address_classification)
{
	struct {
		unsigned long addr;
		bool vmalloc, vmalloc_or_module;
	} cases[] = {
		{ VMALLOC_START, true, true },
		{ VMALLOC_END - 1, true, true },
		{ VMALLOC_END, false, false },
		{ VMALLOC_START - 1, false, false },
		{ MODULES_VADDR, false, true },
		{ MODULES_END - 1, false, true },
		{ MODULES_END, false, false },
		{ PAGE_OFFSET, false, false },
	};
	for (auto &c : cases) {
		KEXPECT_EQ(is_vmalloc_addr((void *)c.addr), c.vmalloc);
		KEXPECT_EQ(is_vmalloc_or_module_addr((void *)c.addr), c.vmalloc_or_module);
	}

	char *p = (char *)vmalloc(2 * PAGE_SIZE);
	KASSERT(p);
	struct vm_struct *vm = find_vm_area(p);
	KEXPECT(vm && find_vm_area(p + PAGE_SIZE + 100) == vm);
	KEXPECT(find_vm_area(p + 2 * PAGE_SIZE) == vm); /* the guard page belongs to the area */
	KEXPECT(!find_vm_area(p + 3 * PAGE_SIZE) || find_vm_area(p + 3 * PAGE_SIZE) != vm);
	KEXPECT(!find_vm_area((void *)PAGE_OFFSET));
	vfree(p);
}

/* With 2 MiB pages allowed, a huge request uses them; "nohugevmalloc" turns them off. */
static void check_huge_layout(struct ktest_case *ktest_tc, unsigned long size, bool huge)
{
	char *p = (char *)vmalloc_huge(size, GFP_KERNEL);
	KASSERT(p);
	struct vm_struct *vm = find_vm_area(p);
	KASSERT(vm);
	unsigned long mapped = huge ? ALIGN(size, 2UL << 20) : ALIGN(size, PAGE_SIZE);
	KEXPECT_EQ(vm->page_order, huge ? 9u : 0u);
	KEXPECT_EQ(vm->size, mapped + PAGE_SIZE);
	KEXPECT_EQ((unsigned long)vm->nr_pages, mapped / PAGE_SIZE);
	KEXPECT_EQ(vm->requested_size, size);
	if (huge)
		KEXPECT(IS_ALIGNED((unsigned long)p, 2UL << 20));

	pmd_t *pmd = kernel_pmd((unsigned long)p);
	KASSERT(pmd);
	KEXPECT_EQ(pmd_leaf(*pmd), huge);
	/* Inside a leaf, the page is the leaf's first page plus the offset in pages. */
	for (unsigned long off = 0; off < mapped; off += 5 * PAGE_SIZE + 8) {
		p[off] = (char)(off >> 12);
		KEXPECT(vmalloc_to_page(p + off) == vm->pages[off / PAGE_SIZE]);
		KEXPECT_EQ(*((char *)page_address(vm->pages[off / PAGE_SIZE]) + off % PAGE_SIZE), (char)(off >> 12));
	}
	unsigned long before = vmalloc_nr_pages();
	vfree(p);
	KEXPECT_EQ(vmalloc_nr_pages(), before - vmalloc_pages_for(mapped / PAGE_SIZE));
	KEXPECT(!vmalloc_to_page(p));
}

KTEST(vmalloc, huge_mappings)
{
	KASSERT(vmap_allow_huge_enabled());
	KASSERT(boot_cpu_has(X86_FEATURE_PSE));
	check_huge_layout(ktest_tc, 3UL << 20, true);
	/* Split 2 MiB blocks go back page by page; a second round must leave no page behind. */
	vm_unmap_aliases();
	unsigned long free_before = free_and_cached();
	check_huge_layout(ktest_tc, 3UL << 20, true);
	vm_unmap_aliases();
	KEXPECT_EQ(free_and_cached(), free_before);
	/* Below 2 MiB a huge request maps 4 KiB pages. */
	check_huge_layout(ktest_tc, 1UL << 20, false);
}

KTEST(vmalloc_nohuge, small_pages_only)
{
	KASSERT(!vmap_allow_huge_enabled());
	check_huge_layout(ktest_tc, 4UL << 20, false);
}

/* A physical range mapped with the largest entries ioremap allows ("nohugeiomap": 4 KiB only). */
static void check_ioremap_layout(struct ktest_case *ktest_tc, bool huge)
{
	const unsigned long size = 4UL << 20;
	struct page *block = alloc_pages(GFP_KERNEL, 10);
	KASSERT(block);
	phys_addr_t phys = (phys_addr_t)page_to_pfn(block) << PAGE_SHIFT;
	*(u64 *)((char *)page_address(block) + 3 * PAGE_SIZE) = 0x10e;

	struct vm_struct *area = get_vm_area(size, VM_IOREMAP);
	KASSERT(area);
	unsigned long addr = (unsigned long)area->addr;
	KEXPECT(IS_ALIGNED(addr, size)); /* aligned to its own size */
	KEXPECT_EQ(ioremap_page_range(addr, addr + size, phys, PAGE_KERNEL), 0);

	pmd_t *pmd = kernel_pmd(addr);
	KASSERT(pmd);
	KEXPECT_EQ(pmd_leaf(*pmd), huge);
	KEXPECT_EQ(pmd_leaf(*kernel_pmd(addr + (2UL << 20))), huge);
	KEXPECT_EQ(*(u64 *)(addr + 3 * PAGE_SIZE), 0x10eUL);
	KEXPECT(vmalloc_to_page((void *)(addr + 7 * PAGE_SIZE + 1)) == block + 7);

	free_vm_area(area);
	KEXPECT(!vmalloc_to_page((void *)addr));
	__free_pages(block, 10);
}

KTEST(vmalloc, ioremap_uses_large_leaves)
{
	check_ioremap_layout(ktest_tc, true);
}

KTEST(vmalloc_nohuge, ioremap_small_pages)
{
	check_ioremap_layout(ktest_tc, false);
}

KTEST(vmalloc, sparse_areas_map_in_parts)
{
	struct vm_struct *area = get_vm_area(4 * PAGE_SIZE, VM_SPARSE);
	KASSERT(area);
	unsigned long a = (unsigned long)area->addr;
	struct page *pages[2] = { alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL) };
	KASSERT(pages[0] && pages[1]);

	KEXPECT_EQ(vm_area_map_pages(area, a + PAGE_SIZE, a + 3 * PAGE_SIZE, pages), 0);
	KEXPECT(!vmalloc_to_page((void *)a));
	KEXPECT(vmalloc_to_page((void *)(a + PAGE_SIZE)) == pages[0]);
	KEXPECT(vmalloc_to_page((void *)(a + 2 * PAGE_SIZE)) == pages[1]);
	/* Outside the usable range (the guard page is not part of it). */
	KEXPECT_EQ(vm_area_map_pages(area, a + 3 * PAGE_SIZE, a + 5 * PAGE_SIZE, pages), -ERANGE);
	KEXPECT_EQ(vm_area_map_pages(area, a - PAGE_SIZE, a + PAGE_SIZE, pages), -ERANGE);

	vm_area_unmap_pages(area, a + PAGE_SIZE, a + 2 * PAGE_SIZE);
	KEXPECT(!vmalloc_to_page((void *)(a + PAGE_SIZE)));
	KEXPECT(vmalloc_to_page((void *)(a + 2 * PAGE_SIZE)) == pages[1]);
	free_vm_area(area);
	KEXPECT(!vmalloc_to_page((void *)(a + 2 * PAGE_SIZE)));
	__free_page(pages[0]);
	__free_page(pages[1]);
}

/* Frames without page descriptors (here: addresses far above this machine's memory). */
KTEST(vmalloc, vmap_pfn_maps_frames_without_descriptors)
{
	unsigned long pfns[3];
	for (int i = 0; i < 3; i++) {
		pfns[i] = (64UL << (30 - PAGE_SHIFT)) + 5 * (unsigned long)i;
		KASSERT(!pfn_valid(pfns[i]));
	}
	void *v = vmap_pfn(pfns, 3, PAGE_KERNEL);
	KASSERT(v);
	struct vm_struct *vm = find_vm_area(v);
	KASSERT(vm);
	KEXPECT(vm->flags & VM_IOREMAP);
	KEXPECT(IS_ALIGNED((unsigned long)v, 4 * PAGE_SIZE)); /* aligned to its own size, rounded up */

	pmd_t *pmd = kernel_pmd((unsigned long)v);
	KASSERT(pmd && !pmd_leaf(*pmd));
	for (int i = 0; i < 3; i++) {
		pte_t pte = *pte_offset_kernel(pmd, (unsigned long)v + i * PAGE_SIZE);
		KEXPECT_EQ(pte_pfn(pte), pfns[i]);
		KEXPECT(pte_val(pte) & _PAGE_NX);
	}
	vunmap(v);
	KEXPECT(!find_vm_area(v));
}

KTEST(vmalloc, vrealloc_keeps_the_area_while_it_fits)
{
	unsigned char *p = (unsigned char *)vrealloc(nullptr, 10000, GFP_KERNEL);
	KASSERT(p);
	memset(p, 0xab, 10000);

	/* Shrinking with zeroing clears the tail and keeps the address. */
	KEXPECT(vrealloc(p, 100, GFP_KERNEL | __GFP_ZERO) == p);
	bool tail_zero = true;
	for (unsigned long i = 100; i < 10000; i++)
		tail_zero &= p[i] == 0;
	KEXPECT(tail_zero);
	KEXPECT_EQ(p[99], 0xab);
	KEXPECT_EQ(find_vm_area(p)->requested_size, 100UL);

	/* Growing within the usable 12288 bytes keeps it too. */
	KEXPECT(vrealloc(p, 12000, GFP_KERNEL) == p);
	KEXPECT_EQ(find_vm_area(p)->requested_size, 12000UL);

	/* Beyond it the contents move to a new area. */
	unsigned char *q = (unsigned char *)vrealloc(p, 20000, GFP_KERNEL);
	KASSERT(q);
	KEXPECT(q != p);
	KEXPECT_EQ(q[0], 0xab);
	KEXPECT_EQ(q[99], 0xab);
	KEXPECT(!find_vm_area(p));
	KEXPECT(!vrealloc(q, 0, GFP_KERNEL)); /* size 0 frees */
	KEXPECT(!find_vm_area(q));
}

KTEST(vmalloc, atomic_free_is_completed_later)
{
	void *p = vmalloc(3 * PAGE_SIZE);
	KASSERT(p);
	unsigned long before = vmalloc_nr_pages();
	vfree_atomic(p);
	/* Whatever was deferred is done by the time a later free in process context returns. */
	vfree(nullptr);
	KEXPECT_EQ(vmalloc_nr_pages(), before - 3);
	KEXPECT(!find_vm_area(p));
}

/* Touching the page right after an area hits its guard page. */
KTEST_CRASH(vmalloc_guard_page)
{
	volatile char *p = (volatile char *)vmalloc(PAGE_SIZE);
	if (!p)
		return;
	p[0] = 1;
	p[PAGE_SIZE] = 1;
}

/* Misuse that is reported and survived (run in a scenario that allows the warnings). */
KTEST(vmalloc_warn, bad_frees_change_nothing)
{
	char *p = (char *)vmalloc(2 * PAGE_SIZE);
	KASSERT(p);
	p[0] = 42;
	unsigned long before = vmalloc_nr_pages();

	vfree(p + 1);                                /* not page aligned */
	vfree((void *)(VMALLOC_END - 16 * PAGE_SIZE)); /* no area there */
	vunmap((void *)(VMALLOC_END - 16 * PAGE_SIZE));
	KEXPECT(!vrealloc((void *)(VMALLOC_END - 16 * PAGE_SIZE), 100, GFP_KERNEL));

	KEXPECT_EQ(vmalloc_nr_pages(), before);
	KEXPECT(find_vm_area(p) != nullptr);
	KEXPECT_EQ(p[0], 42);
	vfree(p);
}

KTEST(vmalloc_warn, ioremap_range_must_match_its_area)
{
	struct vm_struct *area = get_vm_area(4 * PAGE_SIZE, VM_IOREMAP);
	KASSERT(area);
	unsigned long a = (unsigned long)area->addr;
	KEXPECT_EQ(ioremap_page_range(a, a + 3 * PAGE_SIZE, 0xfee00000, PAGE_KERNEL_IO_NOCACHE), -ERANGE);
	KEXPECT(!vmalloc_to_page((void *)a));
	free_vm_area(area);

	/* Not an I/O area at all. */
	void *v = vmalloc(PAGE_SIZE);
	KASSERT(v);
	KEXPECT_EQ(ioremap_page_range((unsigned long)v, (unsigned long)v + PAGE_SIZE, 0xfee00000, PAGE_KERNEL_IO), -EINVAL);
	vfree(v);
}

KTEST(vmalloc_warn, vmap_keeps_its_guard_page)
{
	struct page *page = alloc_page(GFP_KERNEL);
	KASSERT(page);
	void *v = vmap(&page, 1, VM_VMAP | VM_NOGUARD, PAGE_KERNEL);
	KASSERT(v);
	KEXPECT_EQ(find_vm_area(v)->size, 2 * PAGE_SIZE);
	KEXPECT(!(find_vm_area(v)->flags & VM_NOGUARD));
	vunmap(v);
	KEXPECT(!vmap(&page, 1, VM_RESET_PERMS, PAGE_KERNEL));
	__free_page(page);
}
