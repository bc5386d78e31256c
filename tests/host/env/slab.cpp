// Host stand-ins for the kernel allocators: the C library's heap.
#include <stdlib.h>
#include <string.h>
#include <zorvo/slab.h>
#include <zorvo/vmalloc.h>

extern "C" void *__kmalloc_noprof(size_t size, gfp_t flags)
{
	void *p = malloc(size ? size : 1);
	if (p && (flags & __GFP_ZERO))
		memset(p, 0, size);
	return p;
}
/* The size classes are the C library's too: no caches, and the class a constant size picks is
 * ignored. */
struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];
extern "C" void *__kmalloc_cache_noprof(struct kmem_cache *, gfp_t flags, size_t size)
{
	return __kmalloc_noprof(size, flags);
}
extern "C" void kfree(const void *p) { free(const_cast<void *>(p)); }
extern "C" void *vmalloc_noprof(unsigned long size) { return malloc(size ? size : 1); }
extern "C" void vfree(const void *p) { free(const_cast<void *>(p)); }

/* As at early boot, for tests that do not set it: string parameters point into the command line. */
extern "C" __attribute__((weak)) bool slab_is_available(void) { return false; }
extern "C" void *__kmalloc_node_track_caller_noprof(size_t size, kmem_buckets *, gfp_t flags, int,
                                                    unsigned long)
{
	return __kmalloc_noprof(size, flags);
}
/* One node on the host: the node asked for is ignored. */
extern "C" __attribute__((weak)) void *__kmalloc_node_noprof(size_t size, kmem_buckets *, gfp_t flags, int)
{
	return __kmalloc_noprof(size, flags);
}
