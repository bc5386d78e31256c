// Host stand-in for the boot-time allocator: the C library's heap. Tests of the allocator itself
// link its real source, whose definitions take precedence over these weak ones.
#include <stdlib.h>
#include <string.h>
#include <zorvo/memblock.h>

static void *host_memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	if (align < 16)
		align = 16;
	return aligned_alloc(align, (size + align - 1) / align * align);
}

extern "C" __weak void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t,
                                                   phys_addr_t, int)
{
	return host_memblock_alloc(size, align);
}
extern "C" __weak void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t,
                                               phys_addr_t, int)
{
	void *p = host_memblock_alloc(size, align);
	if (p)
		memset(p, 0, size);
	return p;
}
extern "C" __weak void memblock_free(void *p, size_t) { free(p); }
extern "C" __weak int memblock_reserve(phys_addr_t, phys_addr_t) { return 0; }
