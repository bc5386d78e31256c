// Host stand-in for object caches: every object is a fresh block from the C library's heap, built
// by the cache's constructor, so the address sanitizer sees each use after free. Tests can make
// allocations fail and check the state objects are returned in.
#include <stdlib.h>
#include <string.h>
#include "kmem_cache.h"

struct kmem_cache {
	const char *name;
	unsigned int object_size;
	unsigned int align;
	slab_flags_t flags;
	void (*ctor)(void *object);
};

extern "C" {
long zorvo_host_kmem_cache_live;
bool (*zorvo_host_kmem_cache_should_fail)(struct kmem_cache *s, gfp_t flags);
void (*zorvo_host_kmem_cache_free_check)(struct kmem_cache *s, void *object);

struct kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size,
                                           struct kmem_cache_args *args, slab_flags_t flags)
{
	struct kmem_cache *s = (struct kmem_cache *)calloc(1, sizeof(*s));
	if (!s)
		abort();
	s->name = name;
	s->object_size = object_size;
	s->align = args && args->align > 16 ? args->align : 16;
	s->flags = flags;
	s->ctor = args ? args->ctor : nullptr;
	return s;
}

void *kmem_cache_alloc_lru_noprof(struct kmem_cache *s, struct list_lru *, gfp_t flags)
{
	if (!s)
		return nullptr;
	if (zorvo_host_kmem_cache_should_fail && zorvo_host_kmem_cache_should_fail(s, flags))
		return nullptr;
	size_t size = (s->object_size + s->align - 1) / s->align * s->align;
	void *p = aligned_alloc(s->align, size ? size : s->align);
	if (!p)
		return nullptr;
	if (flags & __GFP_ZERO)
		memset(p, 0, s->object_size);
	else if (s->ctor)
		s->ctor(p);
	else
		memset(p, 0xa5, s->object_size); // what an unconstructed object may hold
	zorvo_host_kmem_cache_live++;
	return p;
}

void *kmem_cache_alloc_noprof(struct kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc_lru_noprof(s, nullptr, flags);
}

void kmem_cache_free(struct kmem_cache *s, void *objp)
{
	if (!objp)
		return;
	if (zorvo_host_kmem_cache_free_check)
		zorvo_host_kmem_cache_free_check(s, objp);
	zorvo_host_kmem_cache_live--;
	free(objp);
}
}
