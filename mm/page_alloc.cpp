// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/start_kernel.h>

// Not built yet: the page allocator's per-CPU lists.
extern "C" void __init setup_per_cpu_pageset(void)
{
}

// Not built yet: the page allocator; no frame is known to be unusable.
extern "C" unsigned long lowest_usable_pfn(void)
{
	return 0;
}
