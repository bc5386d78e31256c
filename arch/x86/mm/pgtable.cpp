// Kernel page-table helpers outside the direct map: the permanent fixmap slots.
#include <zorvo/bug.h>
#include <zorvo/init.h>
#include <asm/fixmap.h>
#include <asm/pgtable.h>

__BEGIN_C
int fixmap_set_count;
__END_C

extern "C" void __native_set_fixmap(unsigned int idx, pte_t pte)
{
	BUG_ON(idx >= __end_of_fixed_addresses);
	set_pte_vaddr(__fix_to_virt(idx), pte);
	fixmap_set_count++;
}

extern "C" void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	/* Kernel mappings never carry bits the kernel does not allow (the global bit under PTI). */
	pgprot_t prot = __pgprot(pgprot_val(flags) & __default_kernel_pte_mask);
	__native_set_fixmap(idx, pfn_pte(phys >> PAGE_SHIFT, prot));
}

/* The fixmap's place is fixed at build time: nothing to reserve. */
extern "C" void reserve_top_address(unsigned long)
{
}
