// Virtually contiguous kernel allocations.
#include <zorvo/vmalloc.h>

// Not built yet: kernel virtual areas; every request fails cleanly until they exist.
extern "C" void *vmalloc_noprof(unsigned long)
{
	return nullptr;
}

// Not built yet: kernel virtual areas; nothing was handed out, so there is nothing to free.
extern "C" void vfree(const void *)
{
}
