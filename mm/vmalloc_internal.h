/* Shared between the two halves of vmalloc: the address-space bookkeeping and the mappings. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/vmalloc.h>

/* Areas of up to this many pages are cached per node after a purge. */
#define MAX_VA_SIZE_PAGES 256

/* The reclaim subset of an allocation mask: what a nested allocation may inherit. */
#define GFP_RECLAIM_MASK                                                                              \
	(__GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM | __GFP_NOWARN |   \
	 __GFP_RETRY_MAYFAIL | __GFP_NOFAIL | __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC)
static_assert(GFP_RECLAIM_MASK == 0xbece0, "reclaim subset of the allocation mask");

/* The largest node count of the busy-area layer. */
#define VMAP_MAX_NODES 128

/*
 * Start-up of the address-space half: the "vmap_area" cache, nr_nodes busy/lazy nodes (clamped to
 * [1, VMAP_MAX_NODES]; one when the node array cannot be had), the early areas as busy areas and
 * everything around them as free space. After it, allocations work.
 */
void vmap_area_setup(unsigned int nr_nodes);
bool vmap_area_initialized(void);
unsigned int vmap_nr_nodes(void);
/* Pages of address space waiting in lazy trees and purge lists. */
unsigned long vmap_lazy_pages(void);
/* The lazy-page total past which a purge runs. */
unsigned long lazy_max_pages(void);
/* The lowest busy area ending above addr (in *va), returned with its node's busy lock held. */
struct vmap_node;
__BEGIN_C
struct vmap_node *find_vmap_area_exceed_addr_lock(unsigned long addr, struct vmap_area **va);
__END_C
/* The purge mutex. */
void vmap_purge_lock(void);
void vmap_purge_unlock(void);

/* Shrinker callbacks of the per-node pools (registration is left to start-up). */
unsigned long vmap_node_shrink_count_pages(void);
void vmap_node_shrink_scan_all(void);
