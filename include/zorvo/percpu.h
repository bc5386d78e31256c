/* The per-CPU allocator: one allocation gives every possible CPU its own copy. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/gfp.h>

/* Largest and alignment limits of one per-CPU allocation. */
#define PCPU_MIN_UNIT_SIZE (32 << 10)
#define PERCPU_DYNAMIC_EARLY_SIZE (20 << 10)
#define PCPU_MIN_ALLOC_SIZE 4

__BEGIN_C
void __percpu *pcpu_alloc_noprof(size_t size, size_t align, bool reserved, gfp_t gfp);
void free_percpu(void __percpu *ptr);
phys_addr_t per_cpu_ptr_to_phys(void *addr);
bool is_kernel_percpu_address(unsigned long addr);
unsigned long pcpu_nr_pages(void);

__END_C

#define __alloc_percpu_gfp(size, align, gfp) pcpu_alloc_noprof((size), (align), false, (gfp))
#define __alloc_percpu(size, align) pcpu_alloc_noprof((size), (align), false, GFP_KERNEL)
#define __alloc_reserved_percpu(size, align) pcpu_alloc_noprof((size), (align), true, GFP_KERNEL)
#define alloc_percpu_gfp(type, gfp) \
	((__typeof__(type) __percpu *)__alloc_percpu_gfp(sizeof(type), __alignof__(type), (gfp)))
#define alloc_percpu(type) ((__typeof__(type) __percpu *)__alloc_percpu(sizeof(type), __alignof__(type)))
