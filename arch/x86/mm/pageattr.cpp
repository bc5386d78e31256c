// Page attributes of kernel mappings. For now only the statistics of the direct map's leaves.
#include <asm/pgtable_types.h>
#include "mm_internal.h"

/* Leaves of the direct map per size, as the builder reports them. */
static unsigned long direct_pages_count[PG_LEVEL_NUM];

extern "C" void update_page_count(int level, unsigned long pages)
{
	direct_pages_count[level] += pages;
}
