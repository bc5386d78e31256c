/* The boot-time memory allocator. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#define SMP_CACHE_BYTES 64

__BEGIN_C
void *memblock_alloc(phys_addr_t size, phys_addr_t align);
void memblock_free(void *ptr, size_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
__END_C
