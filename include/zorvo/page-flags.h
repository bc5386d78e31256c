/* Page descriptor flag bits and page types. */
#pragma once
#include <zorvo/compiler.h>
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

/* The LRU generation (3 bits at 40) and reference tier (2 bits at 38) fields of page->flags. */
#define LRU_GEN_PGOFF 40
#define LRU_GEN_WIDTH 3
#define LRU_GEN_MASK (((1UL << LRU_GEN_WIDTH) - 1) << LRU_GEN_PGOFF)
#define LRU_REFS_PGOFF 38
#define LRU_REFS_WIDTH 2
#define LRU_REFS_MASK (((1UL << LRU_REFS_WIDTH) - 1) << LRU_REFS_PGOFF)

/* Flags a page may not carry when it is freed: it is still in use by someone. */
#define PAGE_FLAGS_CHECK_AT_FREE                                                                      \
	((1UL << PG_locked) | (1UL << PG_writeback) | (1UL << PG_lru) | (1UL << PG_active) |           \
	 (1UL << PG_reserved) | (1UL << PG_private) | (1UL << PG_private_2) |                         \
	 (1UL << PG_unevictable) | (1UL << PG_mlocked) | LRU_GEN_MASK)
/* Flags a page handed out may not carry; a freed page loses them. */
#define PAGE_FLAGS_CHECK_AT_PREP (((1UL << __NR_PAGEFLAGS) - 1) | LRU_GEN_MASK | LRU_REFS_MASK)
static_assert(PAGE_FLAGS_CHECK_AT_FREE == 0x700000ce123UL, "flags checked at free");
static_assert(PAGE_FLAGS_CHECK_AT_PREP == 0x7c0001fffffUL, "flags checked when a page is handed out");

__BEGIN_C
/* Pages freed and handed out are checked for signs of use; "init_on_alloc=" or "init_on_free=" turn it on. */
extern bool check_pages_enabled;
__END_C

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
