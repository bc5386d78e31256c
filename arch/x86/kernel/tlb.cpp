// TLB and CR4 bookkeeping of each CPU, and the flushes of kernel translations.
#include <asm/page_types.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>

unsigned long cpu_cr4_shadow;

extern "C" void cr4_init_shadow(void)
{
	cpu_cr4_shadow = __read_cr4();
}

/* ---- Kernel range flushes -------------------------------------------------------------------- */

unsigned long tlb_single_page_flush_ceiling = 33;

// Not built yet: flush requests to other CPUs; only the boot CPU runs kernel code.
extern "C" void flush_tlb_all(void)
{
	/* Toggling the global-page bit drops every translation, global ones too. */
	__flush_tlb_all_pge();
}

extern "C" void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	if (start == end)
		return;
	if (end == TLB_FLUSH_ALL || end < start || (end - start) > (tlb_single_page_flush_ceiling << PAGE_SHIFT)) {
		flush_tlb_all();
		return;
	}
	// Not built yet: flush requests to other CPUs; only the boot CPU runs kernel code.
	for (unsigned long addr = start & PAGE_MASK; addr < end; addr += PAGE_SIZE)
		asm volatile("invlpg (%0)" ::"r"(addr) : "memory");
}
