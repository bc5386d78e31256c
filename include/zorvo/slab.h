/*
 * Object allocation: caches of equal-sized objects (kmem_cache_*) and the general-purpose kmalloc
 * built from a table of size-class caches, with blocks above the largest class taken straight
 * from the page allocator.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/gfp.h>

typedef unsigned int slab_flags_t;

/* Bit numbers of the cache flags; each flag is the single-bit mask of its number. */
enum _slab_flag_bits {
	_SLAB_CONSISTENCY_CHECKS,
	_SLAB_RED_ZONE,
	_SLAB_POISON,
	_SLAB_KMALLOC,
	_SLAB_HWCACHE_ALIGN,
	_SLAB_CACHE_DMA,
	_SLAB_CACHE_DMA32,
	_SLAB_STORE_USER,
	_SLAB_PANIC,
	_SLAB_TYPESAFE_BY_RCU,
	_SLAB_TRACE,
	_SLAB_NOLEAKTRACE,
	_SLAB_NO_MERGE,
	_SLAB_ACCOUNT,
	_SLAB_NO_USER_FLAGS,
	_SLAB_RECLAIM_ACCOUNT,
	_SLAB_OBJECT_POISON,
	_SLAB_CMPXCHG_DOUBLE,
	_SLAB_NO_OBJ_EXT,
	_SLAB_FLAGS_LAST_BIT
};

#define __SLAB_FLAG_BIT(nr) ((slab_flags_t)(1u << (nr)))
#define SLAB_CONSISTENCY_CHECKS __SLAB_FLAG_BIT(_SLAB_CONSISTENCY_CHECKS)
#define SLAB_RED_ZONE __SLAB_FLAG_BIT(_SLAB_RED_ZONE)
#define SLAB_POISON __SLAB_FLAG_BIT(_SLAB_POISON)
#define SLAB_KMALLOC __SLAB_FLAG_BIT(_SLAB_KMALLOC)
#define SLAB_HWCACHE_ALIGN __SLAB_FLAG_BIT(_SLAB_HWCACHE_ALIGN)
#define SLAB_CACHE_DMA __SLAB_FLAG_BIT(_SLAB_CACHE_DMA)
#define SLAB_CACHE_DMA32 __SLAB_FLAG_BIT(_SLAB_CACHE_DMA32)
#define SLAB_STORE_USER __SLAB_FLAG_BIT(_SLAB_STORE_USER)
#define SLAB_PANIC __SLAB_FLAG_BIT(_SLAB_PANIC)
#define SLAB_TYPESAFE_BY_RCU __SLAB_FLAG_BIT(_SLAB_TYPESAFE_BY_RCU)
#define SLAB_TRACE __SLAB_FLAG_BIT(_SLAB_TRACE)
#define SLAB_NOLEAKTRACE __SLAB_FLAG_BIT(_SLAB_NOLEAKTRACE)
#define SLAB_NO_MERGE __SLAB_FLAG_BIT(_SLAB_NO_MERGE)
#define SLAB_ACCOUNT __SLAB_FLAG_BIT(_SLAB_ACCOUNT)
#define SLAB_NO_USER_FLAGS __SLAB_FLAG_BIT(_SLAB_NO_USER_FLAGS)
#define SLAB_RECLAIM_ACCOUNT __SLAB_FLAG_BIT(_SLAB_RECLAIM_ACCOUNT)

/* kmalloc of 0 bytes returns this; every free and size query treats addresses up to it as none. */
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

/* Size classes: 8 (shift 3) to 8 KiB (shift 13), plus 96 and 192; beyond, whole pages up to 4 MiB. */
#define KMALLOC_SHIFT_LOW 3
#define KMALLOC_SHIFT_HIGH 13
#define KMALLOC_SHIFT_MAX 22
#define KMALLOC_MIN_SIZE (1UL << KMALLOC_SHIFT_LOW)
#define KMALLOC_MAX_CACHE_SIZE (1UL << KMALLOC_SHIFT_HIGH)
#define KMALLOC_MAX_SIZE (1UL << KMALLOC_SHIFT_MAX)

enum kmalloc_cache_type {
	KMALLOC_NORMAL = 0,
	KMALLOC_RANDOM_START = KMALLOC_NORMAL,
	KMALLOC_RANDOM_END = KMALLOC_NORMAL,
	KMALLOC_RECLAIM,
	KMALLOC_DMA,
	KMALLOC_CGROUP,
	KMALLOC_NO_OBJ_EXT,
	NR_KMALLOC_TYPES
};


struct kmem_cache;
struct list_lru;

/* A private set of size-class caches, indexed like a row of the kmalloc table. */
typedef struct kmem_cache *kmem_buckets[KMALLOC_SHIFT_HIGH + 1];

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
extern struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];

struct kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size,
                                           struct kmem_cache_args *args, slab_flags_t flags);
void kmem_cache_destroy(struct kmem_cache *s);
int kmem_cache_shrink(struct kmem_cache *cachep);
unsigned int kmem_cache_size(struct kmem_cache *s);
bool slab_is_available(void);
kmem_buckets *kmem_buckets_create(const char *name, slab_flags_t flags, unsigned int useroffset,
                                  unsigned int usersize, void (*ctor)(void *));

void *kmem_cache_alloc_noprof(struct kmem_cache *s, gfp_t flags);
void *kmem_cache_alloc_node_noprof(struct kmem_cache *s, gfp_t flags, int node);
void *kmem_cache_alloc_lru_noprof(struct kmem_cache *s, struct list_lru *lru, gfp_t flags);
int kmem_cache_alloc_bulk_noprof(struct kmem_cache *s, gfp_t flags, size_t size, void **p);
void kmem_cache_free(struct kmem_cache *s, void *objp);
void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p);
bool kmem_cache_charge(void *objp, gfp_t gfpflags);
void kfree(const void *objp);

void *__kmalloc_noprof(size_t size, gfp_t flags);
void *__kmalloc_node_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node);
void *__kmalloc_node_track_caller_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node,
                                         unsigned long caller);
void *__kmalloc_cache_noprof(struct kmem_cache *s, gfp_t gfpflags, size_t size);
void *__kmalloc_cache_node_noprof(struct kmem_cache *s, gfp_t gfpflags, int node, size_t size);
void *__kmalloc_large_noprof(size_t size, gfp_t flags);
void *__kmalloc_large_node_noprof(size_t size, gfp_t flags, int node);
void *krealloc_noprof(const void *p, size_t new_size, gfp_t flags);
size_t ksize(const void *objp);
size_t __ksize(const void *object);
void kfree_sensitive(const void *p);
size_t kmalloc_size_roundup(size_t size);
gfp_t kmalloc_fix_flags(gfp_t flags);

void kmem_cache_init(void);
void kmem_cache_init_late(void);
__END_C

/* Size-class index of a request of 1 to 8192 bytes (96 is 1, 192 is 2, 2^n is n). */
static constexpr inline unsigned int __kmalloc_index(size_t size)
{
	if (size <= 8)
		return 3;
	if (size > 64 && size <= 96)
		return 1;
	if (size > 128 && size <= 192)
		return 2;
	unsigned int i = 4;
	while ((1UL << i) < size)
		i++;
	return i;
}

/* The kmalloc family a request's flags select. */
static inline enum kmalloc_cache_type kmalloc_type(gfp_t flags)
{
	enum kmalloc_cache_type t = KMALLOC_NORMAL;

	if (flags & (__GFP_DMA | __GFP_RECLAIMABLE | __GFP_ACCOUNT))
		t = flags & __GFP_DMA ? KMALLOC_DMA : flags & __GFP_RECLAIMABLE ? KMALLOC_RECLAIM : KMALLOC_CGROUP;
	if (flags & __GFP_NO_OBJ_EXT)
		t = KMALLOC_NO_OBJ_EXT;
	return t;
}

static inline struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size,
                                                            unsigned int align, slab_flags_t flags,
                                                            unsigned int useroffset, unsigned int usersize,
                                                            void (*ctor)(void *))
{
	struct kmem_cache_args args = {};
	args.align = align;
	args.useroffset = useroffset;
	args.usersize = usersize;
	args.ctor = ctor;
	return __kmem_cache_create_args(name, size, &args, flags);
}
static inline struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
                                                   slab_flags_t flags, void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}
static inline void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags) { return kmem_cache_alloc_noprof(s, flags); }
static inline void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node)
{
	return kmem_cache_alloc_node_noprof(s, flags, node);
}
static inline void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags)
{
	return kmem_cache_alloc_lru_noprof(s, lru, flags);
}
static inline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc_noprof(s, flags | __GFP_ZERO);
}
static inline int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	return kmem_cache_alloc_bulk_noprof(s, flags, size, p);
}

static inline void *kmalloc_noprof(size_t size, gfp_t flags)
{
	/* A size known when compiling picks its class here. */
	if (__builtin_constant_p(size) && size && size <= KMALLOC_MAX_CACHE_SIZE)
		return __kmalloc_cache_noprof(kmalloc_caches[kmalloc_type(flags)][__kmalloc_index(size)], flags, size);
	return __kmalloc_noprof(size, flags);
}
static inline void *kmalloc(size_t size, gfp_t flags) { return kmalloc_noprof(size, flags); }
static inline void *kzalloc(size_t size, gfp_t flags) { return kmalloc_noprof(size, flags | __GFP_ZERO); }
static inline void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node_noprof(size, nullptr, flags, node);
}
static inline void *kzalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node_noprof(size, nullptr, flags | __GFP_ZERO, node);
}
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
static inline void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	return krealloc_noprof(p, new_size, flags);
}
static inline void *kmalloc_buckets(kmem_buckets *b, size_t size, gfp_t flags)
{
	return __kmalloc_node_noprof(size, b, flags, -1);
}
#define kmalloc_track_caller(size, flags)                                                             \
	__kmalloc_node_track_caller_noprof((size), nullptr, (flags), -1,                              \
	                                   (unsigned long)__builtin_return_address(0))
