/* The fixed layout of the kernel's virtual address space (4-level paging, 48-bit addresses). */
#pragma once
#include <asm/page_types.h>

/* User space: [0, TASK_SIZE_MAX); the last page below the canonical hole stays unused. */
#define TASK_SIZE_MAX 0x00007ffffffff000UL

/* Direct map of all physical memory: virtual = physical + PAGE_OFFSET (64 TiB of room). */
#define DIRECT_MAP_SIZE (1UL << MAX_PHYSMEM_BITS)

/* vmalloc and ioremap space: 64 top-level slots. */
#define VMALLOC_START 0xffffc90000000000UL
#define VMALLOC_END 0xffffe8ffffffffffUL

/* The CPU entry area: top-level slot 508. */
#define CPU_ENTRY_AREA_PGD 508
#define CPU_ENTRY_AREA_BASE 0xfffffe0000000000UL

/* The kernel image (512 MiB from __START_KERNEL_map) and the module area after it. */
#define MODULES_VADDR (__START_KERNEL_map + KERNEL_IMAGE_SIZE)
#define MODULES_END 0xffffffffff000000UL
#define MODULES_LEN (MODULES_END - MODULES_VADDR)

/* Fixmap slot 0 is at FIXADDR_TOP; slots count downwards from there (<asm/fixmap.h>). */
#if defined(ZORVO_HOST) && defined(ZORVO_HOST_FIXADDR_TOP)
/* A host test that maps fixmap slots for real places them in its own address space. */
#define FIXADDR_TOP ZORVO_HOST_FIXADDR_TOP
#else
#define FIXADDR_TOP 0xffffffffff7ff000UL
#endif

/* The legacy system-call page: a kernel address that counts as user space for faults. */
#define VSYSCALL_ADDR 0xffffffffff600000UL

/* Top-level slots 256-511 are the kernel half. */
#define KERNEL_PGD_BOUNDARY 256
#define KERNEL_PGD_PTRS (PTRS_PER_PGD - KERNEL_PGD_BOUNDARY)

#ifndef __ASSEMBLY__
/* Is this a kernel address? Everything from the end of user space up, except the vsyscall page. */
static inline bool is_kernel_address(unsigned long addr)
{
	if ((addr & PAGE_MASK) == VSYSCALL_ADDR)
		return false;
	return addr >= TASK_SIZE_MAX;
}
#endif
