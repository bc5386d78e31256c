/* Boot-time hash tables sized from the amount of memory. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* Take the table from boot memory (before the page allocator runs). */
#define HASH_EARLY 0x00000001
/* Hand the table out zero-filled. */
#define HASH_ZERO 0x00000002

__BEGIN_C
/*
 * A table of a power-of-two number of buckets: numentries of them, or (numentries 0) one per
 * 2^scale bytes of memory, kept within [low_limit, high_limit] (high_limit 0: a memory-derived
 * cap). Stores log2 of the count and count - 1 through the optional pointers. Never fails: no
 * table at all stops the boot.
 */
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
                              int scale, int flags, unsigned int *hash_shift, unsigned int *hash_mask,
                              unsigned long low_limit, unsigned long high_limit);
__END_C
