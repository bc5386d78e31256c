// Object caches: creation, allocation and freeing.
#include <zorvo/errno.h>
#include <zorvo/panic.h>
#include <zorvo/slab.h>

// What a cache is known by until the slab allocator builds its own record.
struct kmem_cache {
	const char *name;
	unsigned int object_size;
	unsigned int align;
	slab_flags_t flags;
	void (*ctor)(void *object);
};

// Not built yet: the slab allocator; caches are recorded in a small static pool so that their
// creators keep working, and object allocation fails cleanly until slabs exist.
static struct kmem_cache boot_cache_records[32];
static unsigned int boot_cache_count;

extern "C" struct kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size,
                                                      struct kmem_cache_args *args, slab_flags_t flags)
{
	if (boot_cache_count == sizeof(boot_cache_records) / sizeof(boot_cache_records[0])) {
		if (flags & SLAB_PANIC)
			panic("%s: Failed to create slab '%s'. Error %d\n", "__kmem_cache_create_args", name, -ENOMEM);
		return nullptr;
	}
	struct kmem_cache *s = &boot_cache_records[boot_cache_count++];
	s->name = name;
	s->object_size = object_size;
	s->align = args ? args->align : 0;
	s->flags = flags;
	s->ctor = args ? args->ctor : nullptr;
	return s;
}

// Not built yet: the slab allocator; no object can be handed out.
extern "C" void *kmem_cache_alloc_noprof(struct kmem_cache *, gfp_t)
{
	return nullptr;
}

// Not built yet: the slab allocator; no object can be handed out.
extern "C" void *kmem_cache_alloc_lru_noprof(struct kmem_cache *, struct list_lru *, gfp_t)
{
	return nullptr;
}

// Not built yet: the slab allocator; nothing was handed out, so there is nothing to free.
extern "C" void kmem_cache_free(struct kmem_cache *, void *)
{
}
