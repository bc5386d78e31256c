/* Page sizes and the fixed kernel virtual-memory anchors. */
#pragma once

#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define PMD_SHIFT 21
#define PMD_SIZE (1UL << PMD_SHIFT)
#define PMD_MASK (~(PMD_SIZE - 1))
#define PUD_SHIFT 30
#define PUD_SIZE (1UL << PUD_SHIFT)
#define PUD_MASK (~(PUD_SIZE - 1))
/* Four levels: the fifth (P4D) is folded into the top-level table. */
#define PGDIR_SHIFT 39
#define PGDIR_SIZE (1UL << PGDIR_SHIFT)
#define PGDIR_MASK (~(PGDIR_SIZE - 1))
#define P4D_SHIFT PGDIR_SHIFT
#define P4D_SIZE PGDIR_SIZE
#define P4D_MASK PGDIR_MASK
#define PTRS_PER_P4D 1
#define PTRS_PER_PGD 512
#define PTRS_PER_PUD 512
#define PTRS_PER_PMD 512
#define PTRS_PER_PTE 512

/* Where the image is linked: virtual 0xffffffff81000000 is physical 16 MiB at the link address. */
#define __START_KERNEL_map 0xffffffff80000000UL
#define __PHYSICAL_START 0x1000000UL
#define __START_KERNEL (__START_KERNEL_map + __PHYSICAL_START)
#define KERNEL_IMAGE_SIZE (512UL * 1024 * 1024)
/* The direct map of all physical memory. */
#define __PAGE_OFFSET 0xffff888000000000UL
#define PAGE_OFFSET __PAGE_OFFSET
#define MAX_PHYSMEM_BITS 46
/* Physical addresses the kernel uses: 46 bits. */
#define __PHYSICAL_MASK_SHIFT MAX_PHYSMEM_BITS
#define __PHYSICAL_MASK ((1UL << __PHYSICAL_MASK_SHIFT) - 1)
#define PHYSICAL_PAGE_MASK (PAGE_MASK & __PHYSICAL_MASK)
#define PHYSICAL_PMD_PAGE_MASK (PMD_MASK & __PHYSICAL_MASK)
#define PHYSICAL_PUD_PAGE_MASK (PUD_MASK & __PHYSICAL_MASK)

#define THREAD_SIZE_ORDER 2
#define THREAD_SIZE (PAGE_SIZE << THREAD_SIZE_ORDER)

#ifndef __ASSEMBLY__
#include <zorvo/types.h>
#include <zorvo/compiler.h>
__BEGIN_C
extern unsigned long phys_base;
__END_C

#ifdef ZORVO_HOST
/*
 * Host tests have no direct map: a "physical" address is the host address itself, so page
 * tables built from host buffers can be walked the way the kernel walks its own.
 */
#define __pa(x) ((unsigned long)(x))
#define __pa_symbol(x) ((unsigned long)(x))
#define __va(x) ((void *)(unsigned long)(x))
#else
/* Physical address of a kernel-image address or of a direct-map address. */
static inline unsigned long __phys_addr(unsigned long x)
{
	if (x >= __START_KERNEL_map)
		return x - __START_KERNEL_map + phys_base;
	return x - PAGE_OFFSET;
}
#define __pa(x) __phys_addr((unsigned long)(x))
#define __pa_symbol(x) ((unsigned long)(x) - __START_KERNEL_map + phys_base)
#define __va(x) ((void *)((unsigned long)(x) + PAGE_OFFSET))
#endif
#define pfn_to_kaddr(pfn) __va((unsigned long)(pfn) << PAGE_SHIFT)
#define PFN_PHYS(pfn) ((phys_addr_t)(pfn) << PAGE_SHIFT)
#define PHYS_PFN(x) ((unsigned long)((x) >> PAGE_SHIFT))
#define PFN_UP(x) (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define PAGE_ALIGN(x) (((x) + PAGE_SIZE - 1) & PAGE_MASK)
#define PAGE_ALIGN_DOWN(x) ((x) & PAGE_MASK)
#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)
#endif
