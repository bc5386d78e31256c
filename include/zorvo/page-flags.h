/* Page descriptor flag bits and page types. */
#pragma once
#include <zorvo/types.h>

enum pageflags {
	PG_locked,
	PG_writeback,
	PG_referenced,
	PG_uptodate,
	PG_dirty,
	PG_lru,
	PG_head,
	PG_waiters,
	PG_active,
	PG_workingset,
	PG_owner_priv_1,
	PG_owner_2,
	PG_arch_1,
	PG_reserved,
	PG_private,
	PG_private_2,
	PG_reclaim,
	PG_swapbacked,
	PG_unevictable,
	PG_mlocked,
	PG_hwpoison,
	__NR_PAGEFLAGS,
};

/*
 * Layout of page->flags from the top: section number (19 bits) at 45, zone (2 bits) at 43; the
 * flag bits above sit at the bottom.
 */
#define ZONES_WIDTH 2
#define ZONES_PGSHIFT 43
#define ZONES_MASK ((1UL << ZONES_WIDTH) - 1)
#define SECTIONS_WIDTH 19
#define SECTIONS_PGSHIFT 45
#define SECTIONS_MASK ((1UL << SECTIONS_WIDTH) - 1)

/* Page types share the word of the map count; a typed page has its top byte set to the type. */
#define PAGE_TYPE_BASE 0xf0000000u
#define PGTY_buddy 0xf0u
#define PGTY_offline 0xf1u
#define PGTY_table 0xf2u
#define PGTY_guard 0xf3u
#define PGTY_hugetlb 0xf4u
#define PGTY_slab 0xf5u
#define PGTY_zsmalloc 0xf6u
#define PGTY_unaccepted 0xf7u
#define PAGE_TYPE_NONE 0xffffffffu

/* Flags of a folio's first tail page that go with the folio and are cleared when it is freed. */
#define PG_has_hwpoisoned 8
#define PG_large_rmappable 9
#define PG_partially_mapped 16

/* What the mapping word of the third and later tail pages holds. */
#define TAIL_MAPPING ((void *)0xdead000000000400UL)
