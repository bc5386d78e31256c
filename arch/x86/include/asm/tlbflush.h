/* Invalidating kernel translations after page-table changes. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* A range end meaning "everything". */
#define TLB_FLUSH_ALL (~0UL)

__BEGIN_C
/* This CPU's copy of CR4, kept with the TLB state so that changes need not read the register. */
extern unsigned long cpu_cr4_shadow;
/* Ranges of more pages than this are flushed whole rather than page by page. */
extern unsigned long tlb_single_page_flush_ceiling;
/* Invalidate the kernel translations of [start, end) on every CPU; returns when done. */
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
/* Invalidate every translation, global ones included, on every CPU. */
void flush_tlb_all(void);
__END_C
