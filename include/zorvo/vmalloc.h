/*
 * Kernel virtual areas and the memory built on them: vmalloc (virtually contiguous memory from
 * scattered pages), vmap of given pages, ioremap-style reservations and the per-CPU allocator's
 * congruent areas.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/gfp.h>
#include <zorvo/list.h>
#include <zorvo/rbtree.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable_64_types.h>

struct page;
struct notifier_block;

/* Flags of a vm_struct. */
#define VM_IOREMAP 0x00000001UL
#define VM_VMALLOC 0x00000002UL
#define VM_VMAP 0x00000004UL
#define VM_USER 0x00000008UL
#define VM_DMA_COHERENT 0x00000010UL
#define VM_UNINITIALISED 0x00000020UL
#define VM_NOGUARD 0x00000040UL
#define VM_RESET_PERMS 0x00000100UL
#define VM_PUT_PAGES 0x00000200UL
#define VM_HUGE_OK 0x00000400UL
#define VM_SPARSE 0x00001000UL

/* Kind marks in vmap_area.flags (bits 0-7); the node tag sits above them. */
#define VA_FLAG_RAM 0x1UL
#define VA_FLAG_BLOCK 0x2UL

/* One mapping in kernel virtual space and what backs it. */
struct vm_struct {
	struct vm_struct *next;   /* early-area list, before start-up */
	void *addr;
	unsigned long size;       /* reserved bytes, trailing guard page included */
	unsigned long flags;
	struct page **pages;
	unsigned int page_order;  /* mapping granularity: 0 (4 KiB) or 9 (2 MiB) */
	unsigned int nr_pages;
	phys_addr_t phys_addr;
	const void *caller;
	unsigned long requested_size;
};

/* One range of kernel virtual addresses: free, busy or lazily freed. */
struct vmap_area {
	unsigned long va_start;
	unsigned long va_end;
	struct rb_node rb_node;
	struct list_head list;
	union {
		unsigned long subtree_max_size; /* in the free tree */
		struct vm_struct *vm;           /* when busy */
	};
	unsigned long flags;
};

/* The usable part of an area: everything but the guard page. */
static inline unsigned long get_vm_area_size(const struct vm_struct *area)
{
	if (!(area->flags & VM_NOGUARD))
		return area->size - PAGE_SIZE;
	return area->size;
}

static inline bool is_vmalloc_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;
	return addr >= VMALLOC_START && addr < VMALLOC_END;
}

__BEGIN_C
bool is_vmalloc_or_module_addr(const void *x);

/* ---- Areas -------------------------------------------------------------------------------------- */
struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
                                  unsigned long vend, int node, gfp_t gfp_mask, unsigned long va_flags,
                                  struct vm_struct *vm);
void free_vmap_area_noflush(struct vmap_area *va);
/* An area whose range was never mapped goes straight back to free space, with no flush. */
void free_vmap_area(struct vmap_area *va);
struct vmap_area *find_vmap_area(unsigned long addr);
struct vmap_area *find_unlink_vmap_area(unsigned long addr);
bool __purge_vmap_area_lazy(unsigned long start, unsigned long end, bool full_pool_decay);
void reclaim_and_purge_vmap_areas(void);
int register_vmap_purge_notifier(struct notifier_block *nb);
int unregister_vmap_purge_notifier(struct notifier_block *nb);
void vm_unmap_aliases(void);

/* ---- Reservations --------------------------------------------------------------------------------- */
struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long shift,
                                     unsigned long flags, unsigned long start, unsigned long end, int node,
                                     gfp_t gfp_mask, const void *caller);
struct vm_struct *get_vm_area(unsigned long size, unsigned long flags);
struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller);
struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
                                       unsigned long end, const void *caller);
struct vm_struct *find_vm_area(const void *addr);
struct vm_struct *remove_vm_area(const void *addr);
void free_vm_area(struct vm_struct *area);

/* ---- Mappings of given memory ---------------------------------------------------------------------- */
void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot);
void vunmap(const void *addr);
void *vmap_pfn(unsigned long *pfns, unsigned int count, pgprot_t prot);
int vm_area_map_pages(struct vm_struct *area, unsigned long start, unsigned long end, struct page **pages);
void vm_area_unmap_pages(struct vm_struct *area, unsigned long start, unsigned long end);

/* ---- Allocation -------------------------------------------------------------------------------------- */
void *__vmalloc_node_range_noprof(unsigned long size, unsigned long align, unsigned long start,
                                  unsigned long end, gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags,
                                  int node, const void *caller);
void *__vmalloc_node_noprof(unsigned long size, unsigned long align, gfp_t gfp_mask, int node,
                            const void *caller);
void *vmalloc_noprof(unsigned long size);
void *vzalloc_noprof(unsigned long size);
void *vmalloc_node_noprof(unsigned long size, int node);
void *vzalloc_node_noprof(unsigned long size, int node);
void *vmalloc_32_noprof(unsigned long size);
void *vmalloc_user_noprof(unsigned long size);
void *vmalloc_32_user_noprof(unsigned long size);
void *__vmalloc_noprof(unsigned long size, gfp_t gfp_mask);
void *vmalloc_huge_noprof(unsigned long size, gfp_t gfp_mask);
void *vrealloc_noprof(const void *p, size_t size, gfp_t flags);
void vfree(const void *addr);
void vfree_atomic(const void *addr);
unsigned long vmalloc_nr_pages(void);

/* ---- Page tables of kernel virtual ranges ------------------------------------------------------------- */
int vmap_range_noflush(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot,
                       unsigned int max_page_shift);
int vmap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot);
int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot);
int __vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
                               unsigned int page_shift);
int vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
                             unsigned int page_shift);
int vmap_small_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot,
                                   struct page **pages);
void __vunmap_range_noflush(unsigned long start, unsigned long end);
void vunmap_range_noflush(unsigned long start, unsigned long end);
void vunmap_range(unsigned long addr, unsigned long end);
struct page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
bool vmap_allow_huge_enabled(void);

/* ---- Start-up ------------------------------------------------------------------------------------------ */
void vm_area_add_early(struct vm_struct *vm);
void vm_area_register_early(struct vm_struct *vm, size_t align);
void vmalloc_init(void);
int proc_vmalloc_init(void);

/* ---- Congruent areas of the per-CPU allocator ------------------------------------------------------------ */
struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms,
                                     size_t align);
void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms);
__END_C

#define vmalloc(size) vmalloc_noprof(size)
#define vzalloc(size) vzalloc_noprof(size)
#define vmalloc_node(size, node) vmalloc_node_noprof(size, node)
#define vzalloc_node(size, node) vzalloc_node_noprof(size, node)
#define vmalloc_32(size) vmalloc_32_noprof(size)
#define vmalloc_user(size) vmalloc_user_noprof(size)
#define vmalloc_32_user(size) vmalloc_32_user_noprof(size)
#define __vmalloc(size, gfp) __vmalloc_noprof(size, gfp)
#define __vmalloc_node(size, align, gfp, node, caller) __vmalloc_node_noprof(size, align, gfp, node, caller)
#define __vmalloc_node_range(size, align, start, end, gfp, prot, vm_flags, node, caller)             \
	__vmalloc_node_range_noprof(size, align, start, end, gfp, prot, vm_flags, node, caller)
#define vmalloc_huge(size, gfp) vmalloc_huge_noprof(size, gfp)
#define vrealloc(p, size, gfp) vrealloc_noprof(p, size, gfp)

