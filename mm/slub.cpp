// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/start_kernel.h>

// Not built yet: the slab allocator.
extern "C" void __init kmem_cache_init_late(void)
{
}

#include <zorvo/slab.h>

// Not built yet: the slab allocator; every object allocation fails cleanly until it exists.
extern "C" void *__kmalloc_noprof(size_t, gfp_t)
{
	return nullptr;
}

// Not built yet: the slab allocator; nothing was handed out, so there is nothing to free.
extern "C" void kfree(const void *)
{
}
