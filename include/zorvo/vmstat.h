/*
 * Memory counters: per zone and per node, summed over the machine. Each total is an atomic long;
 * every CPU keeps a small signed difference per counter that is folded into the totals once it
 * passes that CPU's threshold, so the common update touches only CPU-local memory.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/mmzone.h>
#include <zorvo/percpu-defs.h>

/* Events, counted per CPU; the per-zone ones are consecutive and indexed by zone. */
enum vm_event_item {
	PGPGIN,
	PGPGOUT,
	PSWPIN,
	PSWPOUT,
	PGALLOC_DMA,
	PGALLOC_DMA32,
	PGALLOC_NORMAL,
	PGALLOC_MOVABLE,
	ALLOCSTALL_DMA,
	ALLOCSTALL_DMA32,
	ALLOCSTALL_NORMAL,
	ALLOCSTALL_MOVABLE,
	PGSKIP_DMA,
	PGSKIP_DMA32,
	PGSKIP_NORMAL,
	PGSKIP_MOVABLE,
	PGFREE,
	PGACTIVATE,
	PGDEACTIVATE,
	PGLAZYFREE,
	PGFAULT,
	PGMAJFAULT,
	PGLAZYFREED,
	PGREFILL,
	PGREUSE,
	PGSTEAL_KSWAPD,
	PGSTEAL_DIRECT,
	PGSTEAL_KHUGEPAGED,
	PGSCAN_KSWAPD,
	PGSCAN_DIRECT,
	PGSCAN_KHUGEPAGED,
	PGSCAN_DIRECT_THROTTLE,
	PGSCAN_ANON,
	PGSCAN_FILE,
	PGSTEAL_ANON,
	PGSTEAL_FILE,
	PGINODESTEAL,
	SLABS_SCANNED,
	KSWAPD_INODESTEAL,
	KSWAPD_LOW_WMARK_HIT_QUICKLY,
	KSWAPD_HIGH_WMARK_HIT_QUICKLY,
	PAGEOUTRUN,
	PGROTATED,
	DROP_PAGECACHE,
	DROP_SLAB,
	OOM_KILL,
	PGMIGRATE_SUCCESS,
	PGMIGRATE_FAIL,
	THP_MIGRATION_SUCCESS,
	THP_MIGRATION_FAIL,
	THP_MIGRATION_SPLIT,
	COMPACT_MIGRATE_SCANNED,
	COMPACT_FREE_SCANNED,
	COMPACT_ISOLATED,
	COMPACTSTALL,
	COMPACTFAIL,
	COMPACTSUCCESS,
	COMPACT_DAEMON_WAKE,
	COMPACT_DAEMON_MIGRATE_SCANNED,
	COMPACT_DAEMON_FREE_SCANNED,
	UNEVICTABLE_PGCULLED,
	UNEVICTABLE_PGSCANNED,
	UNEVICTABLE_PGRESCUED,
	UNEVICTABLE_PGMLOCKED,
	UNEVICTABLE_PGMUNLOCKED,
	UNEVICTABLE_PGCLEARED,
	UNEVICTABLE_PGSTRANDED,
	BALLOON_INFLATE,
	BALLOON_DEFLATE,
	BALLOON_MIGRATE,
	SWAP_RA,
	SWAP_RA_HIT,
	SWPIN_ZERO,
	SWPOUT_ZERO,
	DIRECT_MAP_LEVEL2_SPLIT,
	DIRECT_MAP_LEVEL3_SPLIT,
	NR_VM_EVENT_ITEMS
};
static_assert(NR_VM_EVENT_ITEMS == 76 && PGALLOC_MOVABLE - PGALLOC_DMA == ZONE_MOVABLE, "event order");

struct vm_event_state {
	unsigned long event[NR_VM_EVENT_ITEMS];
};

__BEGIN_C
DECLARE_PER_CPU(struct vm_event_state, vm_event_states);
extern long vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
extern long vm_node_stat[NR_VM_NODE_STAT_ITEMS];

/* The caller keeps other updates of this CPU's counters out (interrupts off or task context only). */
void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
void __inc_zone_state(struct zone *zone, enum zone_stat_item item);
void __dec_zone_state(struct zone *zone, enum zone_stat_item item);
void __mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta);
void __inc_node_state(struct pglist_data *pgdat, enum node_stat_item item);
void __dec_node_state(struct pglist_data *pgdat, enum node_stat_item item);
/* Safe in any context. */
void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta);
void inc_node_state(struct pglist_data *pgdat, enum node_stat_item item);

/* Exact reads: the totals plus every CPU's unfolded difference. */
unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item);
unsigned long node_page_state_snapshot(struct pglist_data *pgdat, enum node_stat_item item);

int calculate_normal_threshold(struct zone *zone);
int calculate_pressure_threshold(struct zone *zone);
void refresh_zone_stat_thresholds(void);
/* Moves one CPU's differences into the totals (that CPU is gone, or it is this one). */
void cpu_vm_stats_fold(unsigned int cpu);
void drain_zonestat(struct zone *zone, struct per_cpu_zonestat *pzstats);
/* Event sums over the online CPUs (ret has NR_VM_EVENT_ITEMS entries). */
void all_vm_events(unsigned long *ret);
void sum_vm_events(unsigned long *ret);
void vm_events_fold_cpu(unsigned int cpu);
__END_C

static inline void count_vm_events(enum vm_event_item item, long delta)
{
	this_cpu_add(vm_event_states.event[item], (unsigned long)delta);
}
static inline void count_vm_event(enum vm_event_item item) { count_vm_events(item, 1); }
#define __count_vm_events count_vm_events
#define __count_zid_vm_events(item, zid, delta) count_vm_events((enum vm_event_item)(item##_DMA + (zid)), delta)

static inline unsigned long zone_page_state(const struct zone *zone, enum zone_stat_item item)
{
	long x = __atomic_load_n(&zone->vm_stat[item], __ATOMIC_RELAXED);
	return x < 0 ? 0 : (unsigned long)x;
}
static inline unsigned long global_zone_page_state(enum zone_stat_item item)
{
	long x = __atomic_load_n(&vm_zone_stat[item], __ATOMIC_RELAXED);
	return x < 0 ? 0 : (unsigned long)x;
}
/* The slab items are kept in pages, like every other node counter. */
static inline unsigned long node_page_state(const struct pglist_data *pgdat, enum node_stat_item item)
{
	long x = __atomic_load_n(&pgdat->vm_stat[item], __ATOMIC_RELAXED);
	return x < 0 ? 0 : (unsigned long)x;
}
static inline unsigned long global_node_page_state(enum node_stat_item item)
{
	long x = __atomic_load_n(&vm_node_stat[item], __ATOMIC_RELAXED);
	return x < 0 ? 0 : (unsigned long)x;
}
static inline bool vmstat_item_in_bytes(int item)
{
	return item == NR_SLAB_RECLAIMABLE_B || item == NR_SLAB_UNRECLAIMABLE_B;
}

/* Not built yet: the counter-folding work and the /proc views of the memory counters. */
static inline void init_mm_internals(void) {}
