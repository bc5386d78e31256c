/* The flag bits every pageblock carries: its migrate type and compaction's skip hint. */
#pragma once
#include <zorvo/compiler.h>

struct page;

/* Four bits per pageblock: the migrate type in bits 0-2, the skip hint in bit 3. */
enum pageblock_bits {
	PB_migrate,
	PB_migrate_end = PB_migrate + 3 - 1,
	PB_migrate_skip,
	NR_PAGEBLOCK_BITS
};

#define MIGRATETYPE_MASK ((1UL << (PB_migrate_end + 1)) - 1)
#define PB_MIGRATE_SKIP_MASK (1UL << PB_migrate_skip)

__BEGIN_C
/*
 * The bits under mask of the pageblock holding pfn (page is its descriptor), read plainly; a
 * frame beyond the highest possible section has none (0).
 */
unsigned long get_pfnblock_flags_mask(const struct page *page, unsigned long pfn, unsigned long mask);
/* Replaces the bits under mask with flags, atomically against writers of neighbouring blocks. */
void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn, unsigned long mask);
__END_C
