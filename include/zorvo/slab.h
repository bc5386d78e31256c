/* Object allocation: kmalloc and friends. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/gfp.h>

__BEGIN_C
void *__kmalloc_noprof(size_t size, gfp_t flags);
void kfree(const void *objp);
__END_C

/* Object caches: named pools of equal-sized objects, optionally built by a constructor. */
struct kmem_cache;
struct list_lru;

typedef unsigned int slab_flags_t;

#define SLAB_HWCACHE_ALIGN ((slab_flags_t)0x10u)
#define SLAB_PANIC ((slab_flags_t)0x100u)
#define SLAB_TYPESAFE_BY_RCU ((slab_flags_t)0x200u)
#define SLAB_ACCOUNT ((slab_flags_t)0x2000u)
#define SLAB_RECLAIM_ACCOUNT ((slab_flags_t)0x8000u)

/* Creation arguments beyond name, size and flags. */
struct kmem_cache_args {
	unsigned int align;
	unsigned int useroffset;
	unsigned int usersize;
	unsigned int freeptr_offset;
	bool use_freeptr_offset;
	void (*ctor)(void *object);
};

__BEGIN_C
struct kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size,
                                           struct kmem_cache_args *args, slab_flags_t flags);
void *kmem_cache_alloc_noprof(struct kmem_cache *s, gfp_t flags);
void *kmem_cache_alloc_lru_noprof(struct kmem_cache *s, struct list_lru *lru, gfp_t flags);
void kmem_cache_free(struct kmem_cache *s, void *objp);
__END_C

static inline struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
                                                   slab_flags_t flags, void (*ctor)(void *))
{
	struct kmem_cache_args args = {};
	args.align = align;
	args.ctor = ctor;
	return __kmem_cache_create_args(name, size, &args, flags);
}
static inline void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags) { return kmem_cache_alloc_noprof(s, flags); }
static inline void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags)
{
	return kmem_cache_alloc_lru_noprof(s, lru, flags);
}
static inline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc_noprof(s, flags | __GFP_ZERO);
}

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
