/* Large leaves (1 GiB and 2 MiB) in kernel mappings outside the direct map. */
#pragma once
#include <zorvo/compiler.h>
#include <asm/pgtable_types.h>

__BEGIN_C
/* Write a leaf for the aligned physical address; 1 if written, 0 if refused. */
int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot);
int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot);
/* Clear the entry if it is a leaf; 1 if it was. */
int pud_clear_huge(pud_t *pud);
int pmd_clear_huge(pmd_t *pmd);
/* Clear an entry that points to lower tables, flush its range and free those tables; 1 when done. */
int pud_free_pmd_page(pud_t *pud, unsigned long addr);
int pmd_free_pte_page(pmd_t *pmd, unsigned long addr);
__END_C
