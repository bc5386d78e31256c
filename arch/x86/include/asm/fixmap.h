/*
 * The fixmap: compile-time fixed virtual pages at the top of the kernel address space. Slot i is
 * at FIXADDR_TOP - i * 4096. Slots 512-1023 are the boot-time temporary mappings of early
 * ioremap (one PMD: 0xffffffffff400000 to 0xffffffffff5ff000); the slots below 512 are the
 * permanent ones, assigned to their users.
 */
#pragma once
#include <zorvo/bug.h>
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/page_types.h>
#include <asm/pgtable_64_types.h>
#include <asm/pgtable_types.h>

/* Early ioremap: 8 slots of 64 pages each. */
#define NR_FIX_BTMAPS 64
#define FIX_BTMAPS_SLOTS 8
#define TOTAL_FIX_BTMAPS (NR_FIX_BTMAPS * FIX_BTMAPS_SLOTS)

enum fixed_addresses {
	FIX_HOLE,
	/* The local APIC's register page and one page per IO-APIC (uncached). */
	FIX_APIC_BASE,
	FIX_IO_APIC_BASE_0,
	FIX_IO_APIC_BASE_END = FIX_IO_APIC_BASE_0 + 128 - 1,
	__end_of_permanent_fixed_addresses = 512,
	FIX_BTMAP_END = __end_of_permanent_fixed_addresses,
	FIX_BTMAP_BEGIN = FIX_BTMAP_END + TOTAL_FIX_BTMAPS - 1,
	__end_of_fixed_addresses
};
static_assert(FIX_BTMAP_BEGIN == 1023, "the boot-time slots end at index 1023");

#define FIXADDR_SIZE ((unsigned long)__end_of_fixed_addresses << PAGE_SHIFT)
#define FIXADDR_START (FIXADDR_TOP - FIXADDR_SIZE + PAGE_SIZE)

#define __fix_to_virt(x) (FIXADDR_TOP - ((unsigned long)(x) << PAGE_SHIFT))
#define __virt_to_fix(x) ((FIXADDR_TOP - ((x) & PAGE_MASK)) >> PAGE_SHIFT)

static inline unsigned long fix_to_virt(unsigned int idx)
{
	BUG_ON(idx >= __end_of_fixed_addresses);
	return __fix_to_virt(idx);
}
static inline unsigned long virt_to_fix(unsigned long vaddr)
{
	BUG_ON(vaddr >= FIXADDR_TOP + PAGE_SIZE || vaddr < FIXADDR_START);
	return __virt_to_fix(vaddr);
}

/* Protections of early mappings: device memory, ordinary memory and read-only memory. */
#define FIXMAP_PAGE_NORMAL PAGE_KERNEL
#define FIXMAP_PAGE_RO PAGE_KERNEL_RO
#define FIXMAP_PAGE_NOCACHE PAGE_KERNEL_NOCACHE
#define FIXMAP_PAGE_IO PAGE_KERNEL_IO
#define FIXMAP_PAGE_CLEAR __pgprot(0)

__BEGIN_C
/* Number of permanent fixmap writes made. */
extern int fixmap_set_count;
/* The page table of the boot-time slots' PMD. */
extern pteval_t early_fixmap_pte_page[PTRS_PER_PTE];

void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags);
void __native_set_fixmap(unsigned int idx, pte_t pte);
void __early_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags);
bool is_early_ioremap_ptep(pte_t *ptep);
void reserve_top_address(unsigned long reserve);
__END_C

/* Not built yet: the paravirtual set_fixmap hook; the native write is used directly. */
static inline void __set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	native_set_fixmap(idx, phys, flags);
}
#define set_fixmap(idx, phys) __set_fixmap(idx, phys, PAGE_KERNEL)
#define set_fixmap_nocache(idx, phys) __set_fixmap(idx, phys, PAGE_KERNEL_NOCACHE)
#define set_fixmap_io(idx, phys) __set_fixmap(idx, phys, FIXMAP_PAGE_IO)
#define clear_fixmap(idx) __set_fixmap(idx, 0, FIXMAP_PAGE_CLEAR)
