// Test controls of the host object-cache stand-in (kmem_cache.cpp).
#pragma once
#include <zorvo/slab.h>

extern "C" {
// Objects allocated from any cache and not yet freed.
extern long zorvo_host_kmem_cache_live;
// When set, an allocation for which it returns true fails (returns NULL).
extern bool (*zorvo_host_kmem_cache_should_fail)(struct kmem_cache *s, gfp_t flags);
// When set, called with every object before it is freed (to check the state it is returned in).
extern void (*zorvo_host_kmem_cache_free_check)(struct kmem_cache *s, void *object);
}
