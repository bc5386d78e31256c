/* Crash-dump kernels: a kernel booted to save the memory of a crashed one. */
#pragma once
#include <zorvo/compiler.h>

// Not built yet: crash-dump booting; this kernel is never a crash-dump kernel.
static inline bool is_kdump_kernel(void)
{
	return false;
}
