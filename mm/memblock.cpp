// The boot-time memory allocator.
#include <zorvo/init.h>
#include <zorvo/memblock.h>
#include <zorvo/string.h>

/*
 * Not built yet: the region arrays fed from the memory map. Until they exist, boot allocations
 * come from a small static arena inside the image and reservations are not recorded.
 */
static char early_arena[64 * 1024] __aligned(4096);
static size_t early_arena_used;

extern "C" void *__init memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	if (!align)
		align = SMP_CACHE_BYTES;
	size_t start = (early_arena_used + align - 1) & ~(size_t)(align - 1);
	if (start > sizeof(early_arena) || size > sizeof(early_arena) - start)
		return nullptr;
	early_arena_used = start + size;
	memset(early_arena + start, 0, size);
	return early_arena + start;
}

extern "C" void memblock_free(void *, size_t)
{
}

extern "C" int __init memblock_reserve(phys_addr_t, phys_addr_t)
{
	return 0;
}
