/*
 * Page-table entries: constructors, accessors and the walk helpers of the four levels.
 *
 * Rules every constructor applies:
 * - a non-present entry that is not all zero keeps its frame bits inverted, so that a stale
 *   non-present entry never points at real memory; the accessors undo it;
 * - a present entry carries only the bits the processor supports (__supported_pte_mask);
 * - the "empty" test of an upper entry ignores the accessed and dirty bits.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable_64_types.h>
#include <asm/cpufeature.h>

/* ---- Indices ---------------------------------------------------------------------------------- */
static inline unsigned long pgd_index(unsigned long a) { return (a >> PGDIR_SHIFT) & (PTRS_PER_PGD - 1); }
static inline unsigned long pud_index(unsigned long a) { return (a >> PUD_SHIFT) & (PTRS_PER_PUD - 1); }
static inline unsigned long pmd_index(unsigned long a) { return (a >> PMD_SHIFT) & (PTRS_PER_PMD - 1); }
static inline unsigned long pte_index(unsigned long a) { return (a >> PAGE_SHIFT) & (PTRS_PER_PTE - 1); }

/* ---- Raw values --------------------------------------------------------------------------------- */
static inline pgd_t __pgd(pgdval_t v) { return pgd_t{ v }; }
static inline p4d_t __p4d(p4dval_t v) { return p4d_t{ v }; }
static inline pud_t __pud(pudval_t v) { return pud_t{ v }; }
static inline pmd_t __pmd(pmdval_t v) { return pmd_t{ v }; }
static inline pte_t __pte(pteval_t v) { return pte_t{ v }; }
static inline pgdval_t pgd_val(pgd_t e) { return e.pgd; }
static inline p4dval_t p4d_val(p4d_t e) { return e.p4d; }
static inline pudval_t pud_val(pud_t e) { return e.pud; }
static inline pmdval_t pmd_val(pmd_t e) { return e.pmd; }
static inline pteval_t pte_val(pte_t e) { return e.pte; }

/* ---- Inversion of non-present entries ----------------------------------------------------------- */
static inline bool __pte_needs_invert(u64 val)
{
	return val && !(val & _PAGE_PRESENT);
}
static inline u64 protnone_mask(u64 val)
{
	return __pte_needs_invert(val) ? ~0ULL : 0;
}

/* A present protection keeps only the supported bits. */
static inline pgprotval_t check_pgprot(pgprot_t prot)
{
	pgprotval_t v = pgprot_val(prot);
	if (v & _PAGE_PRESENT)
		v &= __supported_pte_mask;
	return v;
}

/* Entry from a frame-address field and a protection, inverting the frame when non-present. */
static inline u64 __make_entry(u64 frame_bits, pgprotval_t prot, u64 frame_mask)
{
	u64 v = (frame_bits & frame_mask) | prot;
	if (__pte_needs_invert(v))
		v = (v & ~frame_mask) | (~v & frame_mask);
	return v;
}
static inline u64 __entry_frame(u64 v, u64 frame_mask)
{
	return (v ^ protnone_mask(v)) & frame_mask;
}

/* ---- Flags and frames per level ----------------------------------------------------------------- */
static inline bool pud_leaf(pud_t pud) { return pud_val(pud) & _PAGE_PSE; }
static inline bool pmd_leaf(pmd_t pmd) { return pmd_val(pmd) & _PAGE_PSE; }

static inline u64 pud_pfn_mask(pud_t pud) { return pud_leaf(pud) ? PHYSICAL_PUD_PAGE_MASK : PTE_PFN_MASK; }
static inline u64 pmd_pfn_mask(pmd_t pmd) { return pmd_leaf(pmd) ? PHYSICAL_PMD_PAGE_MASK : PTE_PFN_MASK; }

static inline pgdval_t pgd_flags(pgd_t e) { return pgd_val(e) & PTE_FLAGS_MASK; }
static inline p4dval_t p4d_flags(p4d_t e) { return p4d_val(e) & PTE_FLAGS_MASK; }
static inline pudval_t pud_flags(pud_t e) { return pud_val(e) & ~pud_pfn_mask(e); }
static inline pmdval_t pmd_flags(pmd_t e) { return pmd_val(e) & ~pmd_pfn_mask(e); }
static inline pteval_t pte_flags(pte_t e) { return pte_val(e) & PTE_FLAGS_MASK; }

static inline unsigned long pte_pfn(pte_t e) { return __entry_frame(pte_val(e), PTE_PFN_MASK) >> PAGE_SHIFT; }
static inline unsigned long pmd_pfn(pmd_t e) { return __entry_frame(pmd_val(e), pmd_pfn_mask(e)) >> PAGE_SHIFT; }
static inline unsigned long pud_pfn(pud_t e) { return __entry_frame(pud_val(e), pud_pfn_mask(e)) >> PAGE_SHIFT; }
static inline unsigned long p4d_pfn(p4d_t e) { return (p4d_val(e) & PTE_PFN_MASK) >> PAGE_SHIFT; }
static inline unsigned long pgd_pfn(pgd_t e) { return (pgd_val(e) & PTE_PFN_MASK) >> PAGE_SHIFT; }

static inline pte_t pfn_pte(unsigned long pfn, pgprot_t prot)
{
	return __pte(__make_entry((u64)pfn << PAGE_SHIFT, check_pgprot(prot), PTE_PFN_MASK));
}
/* Leaf entries of the upper levels; the caller's protection carries the large-page bit. */
static inline pmd_t pfn_pmd(unsigned long pfn, pgprot_t prot)
{
	pgprotval_t p = check_pgprot(prot);
	return __pmd(__make_entry((u64)pfn << PAGE_SHIFT, p, (p & _PAGE_PSE) ? PHYSICAL_PMD_PAGE_MASK : PTE_PFN_MASK));
}
static inline pud_t pfn_pud(unsigned long pfn, pgprot_t prot)
{
	pgprotval_t p = check_pgprot(prot);
	return __pud(__make_entry((u64)pfn << PAGE_SHIFT, p, (p & _PAGE_PSE) ? PHYSICAL_PUD_PAGE_MASK : PTE_PFN_MASK));
}

static inline bool pte_none(pte_t e) { return !pte_val(e); }
static inline bool pte_present(pte_t e) { return pte_flags(e) & (_PAGE_PRESENT | _PAGE_PROTNONE); }
static inline bool pmd_none(pmd_t e) { return !(pmd_val(e) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline bool pmd_present(pmd_t e) { return pmd_flags(e) & (_PAGE_PRESENT | _PAGE_PROTNONE | _PAGE_PSE); }
static inline bool pud_none(pud_t e) { return !(pud_val(e) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline bool pud_present(pud_t e) { return pud_flags(e) & _PAGE_PRESENT; }
static inline bool p4d_none(p4d_t e) { return !(p4d_val(e) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline bool p4d_present(p4d_t e) { return p4d_flags(e) & _PAGE_PRESENT; }
static inline bool pgd_none(pgd_t e) { return !(pgd_val(e) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline bool pgd_present(pgd_t e) { return pgd_flags(e) & _PAGE_PRESENT; }

/* ---- The next level's table ---------------------------------------------------------------------- */
static inline pud_t *p4d_pgtable(p4d_t e) { return (pud_t *)__va(p4d_val(e) & PTE_PFN_MASK); }
static inline pmd_t *pud_pgtable(pud_t e) { return (pmd_t *)__va(pud_val(e) & pud_pfn_mask(e)); }
static inline pte_t *pmd_page_vaddr(pmd_t e) { return (pte_t *)__va(pmd_val(e) & pmd_pfn_mask(e)); }

static inline pgd_t *pgd_offset_pgd(pgd_t *pgd, unsigned long a) { return pgd + pgd_index(a); }
/* The fifth level is folded: the P4D entry is the top-level entry itself. */
static inline p4d_t *p4d_offset(pgd_t *pgd, unsigned long) { return (p4d_t *)pgd; }
static inline pud_t *pud_offset(p4d_t *p4d, unsigned long a) { return p4d_pgtable(*p4d) + pud_index(a); }
static inline pmd_t *pmd_offset(pud_t *pud, unsigned long a) { return pud_pgtable(*pud) + pmd_index(a); }
static inline pte_t *pte_offset_kernel(pmd_t *pmd, unsigned long a) { return pmd_page_vaddr(*pmd) + pte_index(a); }

/* ---- Page-table isolation's user copy of the top level --------------------------------------------- */
__BEGIN_C
pgd_t __pti_set_user_pgtbl(pgd_t *pgdp, pgd_t pgd);
__END_C

/* Each top-level table is the first half of an 8 KiB pair; the second half is the user copy. */
static inline pgd_t *kernel_to_user_pgdp(pgd_t *pgdp)
{
	return (pgd_t *)((unsigned long)pgdp | PAGE_SIZE);
}
static inline pgd_t pti_set_user_pgtbl(pgd_t *pgdp, pgd_t pgd)
{
	if (!boot_cpu_has(X86_FEATURE_PTI))
		return pgd;
	return __pti_set_user_pgtbl(pgdp, pgd);
}

/*
 * ---- Writes ----------------------------------------------------------------------------------------
 * Not built yet: the paravirtual operations table; every write is the native store.
 */
static inline void native_set_pte(pte_t *p, pte_t v) { WRITE_ONCE(p->pte, v.pte); }
static inline void native_set_pmd(pmd_t *p, pmd_t v) { WRITE_ONCE(p->pmd, v.pmd); }
static inline void native_set_pud(pud_t *p, pud_t v) { WRITE_ONCE(p->pud, v.pud); }
static inline void native_set_p4d(p4d_t *p, p4d_t v)
{
	WRITE_ONCE(p->p4d, pgd_val(pti_set_user_pgtbl((pgd_t *)p, __pgd(p4d_val(v)))));
}
static inline void native_set_pgd(pgd_t *p, pgd_t v) { WRITE_ONCE(p->pgd, pgd_val(pti_set_user_pgtbl(p, v))); }
static inline void native_pte_clear(pte_t *p) { native_set_pte(p, __pte(0)); }
static inline void native_pmd_clear(pmd_t *p) { native_set_pmd(p, __pmd(0)); }
static inline void native_pud_clear(pud_t *p) { native_set_pud(p, __pud(0)); }

static inline void set_pte(pte_t *p, pte_t v) { native_set_pte(p, v); }
static inline void set_pmd(pmd_t *p, pmd_t v) { native_set_pmd(p, v); }
static inline void set_pud(pud_t *p, pud_t v) { native_set_pud(p, v); }
static inline void set_p4d(p4d_t *p, p4d_t v) { native_set_p4d(p, v); }
static inline void set_pgd(pgd_t *p, pgd_t v) { native_set_pgd(p, v); }
static inline void pte_clear(pte_t *p) { native_pte_clear(p); }
static inline void pmd_clear(pmd_t *p) { native_pmd_clear(p); }
static inline void pud_clear(pud_t *p) { native_pud_clear(p); }

/* Link a lower table into an entry, as the kernel does (0x63) or for user-reachable tables (0x67). */
static inline void pmd_populate_kernel(pmd_t *pmd, pte_t *pte) { set_pmd(pmd, __pmd(__pa(pte) | _PAGE_TABLE)); }
static inline void pud_populate(pud_t *pud, pmd_t *pmd) { set_pud(pud, __pud(__pa(pmd) | _PAGE_TABLE)); }
static inline void p4d_populate(p4d_t *p4d, pud_t *pud) { set_p4d(p4d, __p4d(__pa(pud) | _PAGE_TABLE)); }

/* ---- The kernel's own tables --------------------------------------------------------------------- */
__BEGIN_C
/* The final top-level table of the kernel (and of every CPU once start-up has switched to it). */
extern pgd_t init_top_table[PTRS_PER_PGD];
extern pmd_t level2_kernel_pgt[PTRS_PER_PMD];
extern pmd_t level2_fixmap_pgt[PTRS_PER_PMD];
/* Frame after the highest frame the direct map covers, and whether a frame range is covered. */
extern unsigned long direct_map_top_pfn;
bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn);
__END_C

static inline pgd_t *pgd_offset_k(unsigned long a) { return pgd_offset_pgd(init_top_table, a); }

/* ---- Start-up of the kernel page tables ------------------------------------------------------------ */
__BEGIN_C
void early_alloc_pgt_buf(void);
void cleanup_highmap(void);
void init_mem_mapping(void);
unsigned long init_memory_mapping(unsigned long start, unsigned long end, pgprot_t prot);
void initmem_init(void);
void init_extra_mapping_wb(unsigned long phys, unsigned long size);
void init_extra_mapping_uc(unsigned long phys, unsigned long size);
void set_pte_vaddr(unsigned long vaddr, pte_t pteval);
void set_pte_vaddr_p4d(p4d_t *p4d_page, unsigned long vaddr, pte_t new_pte);
void set_pte_vaddr_pud(pud_t *pud_page, unsigned long vaddr, pte_t new_pte);
pmd_t *populate_extra_pmd(unsigned long vaddr);
pte_t *populate_extra_pte(unsigned long vaddr);
void *spp_getpage(void);
void arch_sync_kernel_mappings(unsigned long start, unsigned long end);
void cr4_set_bits_and_update_boot(unsigned long mask);
extern unsigned long boot_cr4_bits;
extern pgd_t trampoline_pgd_entry;
/* "pti=" and "nopti". */
int pti_parse_cmdline(char *arg);
int pti_parse_cmdline_nopti(char *arg);
void pti_check_boottime_disable(void);
void pti_init(void);
void pti_finalize(void);
__END_C
