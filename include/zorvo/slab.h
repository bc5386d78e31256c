/* Object allocation: kmalloc and friends. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/gfp.h>

__BEGIN_C
void *__kmalloc_noprof(size_t size, gfp_t flags);
void kfree(const void *objp);
__END_C

static inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc_noprof(size, flags); }
static inline void *kzalloc(size_t size, gfp_t flags) { return __kmalloc_noprof(size, flags | __GFP_ZERO); }
static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return __kmalloc_noprof(bytes, flags);
}
static inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}
