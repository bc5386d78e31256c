/* Page attributes of kernel mappings, the direct map's included. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct page;

/*
 * Not built yet: page attributes of the direct map; it keeps its default protection, so an alias
 * never has to be invalidated or restored.
 */
static inline int set_direct_map_invalid_noflush(struct page *) { return 0; }
static inline int set_direct_map_default_noflush(struct page *) { return 0; }
