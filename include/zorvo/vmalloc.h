/* Virtually contiguous kernel allocations. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void *vmalloc_noprof(unsigned long size);
void vfree(const void *addr);
__END_C

static inline void *vmalloc(unsigned long size) { return vmalloc_noprof(size); }
