/* Page-table entry bits used by the early page tables. */
#pragma once
#include <asm/page_types.h>

#define _PAGE_BIT_PRESENT 0
#define _PAGE_BIT_RW 1
#define _PAGE_BIT_USER 2
#define _PAGE_BIT_PWT 3
#define _PAGE_BIT_PCD 4
#define _PAGE_BIT_ACCESSED 5
#define _PAGE_BIT_DIRTY 6
#define _PAGE_BIT_PSE 7
#define _PAGE_BIT_GLOBAL 8
#define _PAGE_BIT_NX 63

#define _PAGE_PRESENT (1UL << _PAGE_BIT_PRESENT)
#define _PAGE_RW (1UL << _PAGE_BIT_RW)
#define _PAGE_USER (1UL << _PAGE_BIT_USER)
#define _PAGE_ACCESSED (1UL << _PAGE_BIT_ACCESSED)
#define _PAGE_DIRTY (1UL << _PAGE_BIT_DIRTY)
#define _PAGE_PSE (1UL << _PAGE_BIT_PSE)
#define _PAGE_GLOBAL (1UL << _PAGE_BIT_GLOBAL)
#define _PAGE_NX (1UL << _PAGE_BIT_NX)

/* Table entries pointing at a lower table. */
#define _KERNPG_TABLE 0x63UL
/* 2 MiB kernel pages: present, writable, accessed, dirty, large. */
#define __PAGE_KERNEL_LARGE_NOGLOBAL 0xe3UL
#define __PAGE_KERNEL_LARGE_EXEC 0x1e3UL

/* Physical address bits of an entry (46-bit physical addresses). */
#define PTE_PFN_MASK 0x00003ffffffff000UL

#ifndef __ASSEMBLY__
#include <zorvo/types.h>
typedef u64 pgdval_t;
typedef u64 pudval_t;
typedef u64 pmdval_t;
typedef u64 pteval_t;
#endif
