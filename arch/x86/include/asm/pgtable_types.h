/*
 * Page-table entry format: the bits the processor defines, the ones the kernel adds, the kernel
 * protections built from them, and the entry types of the four levels.
 */
#pragma once
#include <asm/page_types.h>

#define _PAGE_BIT_PRESENT 0
#define _PAGE_BIT_RW 1
#define _PAGE_BIT_USER 2
#define _PAGE_BIT_PWT 3
#define _PAGE_BIT_PCD 4
#define _PAGE_BIT_ACCESSED 5
#define _PAGE_BIT_DIRTY 6
#define _PAGE_BIT_PSE 7 /* PUD/PMD: large leaf */
#define _PAGE_BIT_PAT 7 /* PTE: cache index bit 2 */
#define _PAGE_BIT_GLOBAL 8
#define _PAGE_BIT_PAT_LARGE 12 /* cache index bit 2 of 2 MiB and 1 GiB leaves */
#define _PAGE_BIT_SOFTW5 58
#define _PAGE_BIT_NX 63
/* Bit 8 of a non-present entry: present to the kernel, no access for user space. */
#define _PAGE_BIT_PROTNONE _PAGE_BIT_GLOBAL
/* Bit 58: saved-dirty in leaves; in top-level entries, never mirrored into the user table. */
#define _PAGE_BIT_SAVED_DIRTY _PAGE_BIT_SOFTW5
#define _PAGE_BIT_NOPTISHADOW _PAGE_BIT_SOFTW5

#define _PAGE_PRESENT (1UL << _PAGE_BIT_PRESENT)
#define _PAGE_RW (1UL << _PAGE_BIT_RW)
#define _PAGE_USER (1UL << _PAGE_BIT_USER)
#define _PAGE_PWT (1UL << _PAGE_BIT_PWT)
#define _PAGE_PCD (1UL << _PAGE_BIT_PCD)
#define _PAGE_ACCESSED (1UL << _PAGE_BIT_ACCESSED)
#define _PAGE_DIRTY (1UL << _PAGE_BIT_DIRTY)
#define _PAGE_PSE (1UL << _PAGE_BIT_PSE)
#define _PAGE_PAT (1UL << _PAGE_BIT_PAT)
#define _PAGE_GLOBAL (1UL << _PAGE_BIT_GLOBAL)
#define _PAGE_PAT_LARGE (1UL << _PAGE_BIT_PAT_LARGE)
#define _PAGE_PROTNONE (1UL << _PAGE_BIT_PROTNONE)
#define _PAGE_SAVED_DIRTY (1UL << _PAGE_BIT_SAVED_DIRTY)
#define _PAGE_NOPTISHADOW (1UL << _PAGE_BIT_NOPTISHADOW)
#define _PAGE_NX (1UL << _PAGE_BIT_NX)

/* The three cache-index bits of a 4 KiB entry (PWT, PCD, PAT). */
#define _PAGE_CACHE_MASK (_PAGE_PWT | _PAGE_PCD | _PAGE_PAT)
#define _PAGE_LARGE_CACHE_MASK (_PAGE_PWT | _PAGE_PCD | _PAGE_PAT_LARGE)

/* Frame-address bits of an entry (46-bit physical addresses). */
#define PTE_PFN_MASK 0x00003ffffffff000UL
#define PTE_FLAGS_MASK (~PTE_PFN_MASK)
/* The processor may set these behind our back: an upper entry holding only them is empty. */
#define _PAGE_KNL_ERRATUM_MASK (_PAGE_DIRTY | _PAGE_ACCESSED)

/* Table entries pointing at a lower kernel table, and at a user-reachable one. */
#define _KERNPG_TABLE 0x63UL
#define _PAGE_TABLE 0x67UL

/* Kernel protections, before the boot-time masks are applied. */
#define __PAGE_KERNEL 0x8000000000000163UL /* present, rw, accessed, dirty, global, nx */
#define __PAGE_KERNEL_RO 0x8000000000000121UL /* present, accessed, global, nx */
#define __PAGE_KERNEL_EXEC 0x163UL
#define __PAGE_KERNEL_RX 0x121UL
#define __PAGE_KERNEL_NOCACHE (__PAGE_KERNEL | _PAGE_PCD | _PAGE_PWT)
#define __PAGE_KERNEL_LARGE (__PAGE_KERNEL | _PAGE_PSE)
#define __PAGE_KERNEL_LARGE_EXEC 0x1e3UL
/* 2 MiB kernel pages: present, writable, accessed, dirty, large. */
#define __PAGE_KERNEL_LARGE_NOGLOBAL 0xe3UL

#ifndef __ASSEMBLY__
#include <zorvo/compiler.h>
#include <zorvo/types.h>

typedef u64 pgdval_t;
typedef u64 p4dval_t;
typedef u64 pudval_t;
typedef u64 pmdval_t;
typedef u64 pteval_t;
typedef u64 pgprotval_t;

typedef struct { pgdval_t pgd; } pgd_t;
typedef struct { p4dval_t p4d; } p4d_t;
typedef struct { pudval_t pud; } pud_t;
typedef struct { pmdval_t pmd; } pmd_t;
typedef struct { pteval_t pte; } pte_t;
typedef struct { pgprotval_t pgprot; } pgprot_t;

/* The sizes a leaf can map. */
enum pg_level {
	PG_LEVEL_NONE,
	PG_LEVEL_4K,
	PG_LEVEL_2M,
	PG_LEVEL_1G,
	PG_LEVEL_512G,
	PG_LEVEL_NUM
};

/* Cache modes; the cache-index bits that select them depend on the PAT layout. */
enum page_cache_mode {
	_PAGE_CACHE_MODE_WB = 0,
	_PAGE_CACHE_MODE_WC = 1,
	_PAGE_CACHE_MODE_UC_MINUS = 2,
	_PAGE_CACHE_MODE_UC = 3,
	_PAGE_CACHE_MODE_WT = 4,
	_PAGE_CACHE_MODE_WP = 5,
	_PAGE_CACHE_MODE_NUM = 8
};

__BEGIN_C
/* Entry bits this processor supports (no NX or global bit where it lacks them). */
extern pteval_t __supported_pte_mask;
/* Entry bits allowed in kernel mappings (no global bit while page-table isolation is on). */
extern pteval_t __default_kernel_pte_mask;
unsigned long cachemode2protval(enum page_cache_mode pcm);
__END_C

static inline pgprot_t __pgprot(pgprotval_t v) { return pgprot_t{ v }; }
static inline pgprotval_t pgprot_val(pgprot_t p) { return p.pgprot; }
static inline pgprot_t cachemode2pgprot(enum page_cache_mode pcm)
{
	return __pgprot(cachemode2protval(pcm));
}

/* A kernel protection restricted to the bits allowed in kernel mappings. */
#define __pgprot_mask(x) __pgprot((x) & __default_kernel_pte_mask)
#define PAGE_NONE __pgprot(_PAGE_PROTNONE | _PAGE_ACCESSED)
#define PAGE_KERNEL __pgprot_mask(__PAGE_KERNEL)
#define PAGE_KERNEL_RO __pgprot_mask(__PAGE_KERNEL_RO)
#define PAGE_KERNEL_EXEC __pgprot_mask(__PAGE_KERNEL_EXEC)
#define PAGE_KERNEL_RX __pgprot_mask(__PAGE_KERNEL_RX)
#define PAGE_KERNEL_NOCACHE __pgprot_mask(__PAGE_KERNEL_NOCACHE)
#define PAGE_KERNEL_LARGE __pgprot_mask(__PAGE_KERNEL_LARGE)
#define PAGE_KERNEL_LARGE_EXEC __pgprot_mask(__PAGE_KERNEL_LARGE_EXEC)
#define PAGE_KERNEL_IO __pgprot_mask(__PAGE_KERNEL)
#define PAGE_KERNEL_IO_NOCACHE __pgprot_mask(__PAGE_KERNEL_NOCACHE)

/* Moving the PAT bit between the 4 KiB position (bit 7) and the large-leaf one (bit 12). */
static inline pgprotval_t protval_4k_2_large(pgprotval_t val)
{
	return (val & ~(_PAGE_PAT | _PAGE_PAT_LARGE)) | ((val & _PAGE_PAT) << (_PAGE_BIT_PAT_LARGE - _PAGE_BIT_PAT));
}
static inline pgprotval_t protval_large_2_4k(pgprotval_t val)
{
	return (val & ~(_PAGE_PAT | _PAGE_PAT_LARGE)) | ((val & _PAGE_PAT_LARGE) >> (_PAGE_BIT_PAT_LARGE - _PAGE_BIT_PAT));
}
static inline pgprot_t pgprot_4k_2_large(pgprot_t p) { return __pgprot(protval_4k_2_large(pgprot_val(p))); }
static inline pgprot_t pgprot_large_2_4k(pgprot_t p) { return __pgprot(protval_large_2_4k(pgprot_val(p))); }
#endif
