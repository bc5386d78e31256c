// The page allocator's reserve arithmetic: the minimum free memory, each zone's watermarks and
// lowmem reserves, and the sizes of the zones' per-CPU page lists.
#include <zorvo/cacheinfo.h>
#include <zorvo/cpumask.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/math.h>
#include <zorvo/mm.h>
#include <zorvo/mutex.h>
#include <zorvo/panic.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/smp.h>
#include <zorvo/spinlock.h>
#include <zorvo/vmstat.h>
#include "internal.h"

static int user_min_free_kbytes = -1;

static void calculate_totalreserve_pages(void)
{
	struct zone *zone;
	unsigned long total = 0;

	for_each_zone(zone) {
		long max = 0;

		for (long r : zone->lowmem_reserve)
			if (r > max)
				max = r;
		unsigned long r = (unsigned long)max + high_wmark_pages(zone) + zone->watermark_boost;
		total += min(r, zone_managed_pages(zone));
	}
	contig_page_data.totalreserve_pages = total;
	totalreserve_pages = total;
}

extern "C" void setup_per_zone_lowmem_reserve(void)
{
	struct zone *zones = contig_page_data.node_zones;

	for (int i = 0; i < ZONE_MOVABLE; i++) {
		int ratio = lowmem_reserve_ratio[i];
		unsigned long running = 0;

		for (int j = i + 1; j < MAX_NR_ZONES; j++) {
			running += zone_managed_pages(&zones[j]);
			zones[i].lowmem_reserve[j] =
				(ratio <= 0 || !managed_zone(&zones[i])) ? 0 : (long)(running / (unsigned long)ratio);
		}
	}
	calculate_totalreserve_pages();
}

static int zone_batchsize(struct zone *zone)
{
	unsigned long b = min(zone_managed_pages(zone) / 1024, 256UL) / 4;
	unsigned long p = 1;

	if (b < 1)
		b = 1;
	while (p * 2 <= b + b / 2)
		p *= 2;
	return max((int)p - 1, 1);
}

/* The online CPUs (and one arriving, when cpu_online is set) share the low watermark. */
static int zone_highsize(struct zone *zone, int batch, int cpu_online)
{
	int total = (int)(low_wmark_pages(zone) + zone->watermark_boost);
	int cpus = (int)num_online_cpus() + cpu_online;

	if (cpus <= 0)
		cpus = (int)num_online_cpus();
	return max(total / max(cpus, 1), batch * 4);
}

/* Serialises changes of the per-CPU sizing (and a disabled zone's period without caching). */
static DEFINE_MUTEX(pcp_sizing_lock);

/* Writes the bounds into every possible CPU's record; high itself adapts within them. */
extern "C" void __zone_set_pageset_high_and_batch(struct zone *zone, int high_min, int high_max, int batch)
{
	unsigned int cpu;

	if (!zone_has_own_pcp(zone))
		return;
	for_each_possible_cpu(cpu) {
		struct per_cpu_pages *pcp = per_cpu_ptr(zone->per_cpu_pageset, cpu);

		pcp->high_min = high_min;
		pcp->high_max = high_max;
		pcp->high = high_max;
		pcp->batch = batch;
	}
}

extern "C" void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online)
{
	int batch = zone_batchsize(zone);
	int high_min = zone_highsize(zone, batch, cpu_online);
	int high_max = high_min;

	if (zone->pageset_high_min == high_min && zone->pageset_high_max == high_max &&
	    zone->pageset_batch == batch)
		return;
	zone->pageset_high_min = high_min;
	zone->pageset_high_max = high_max;
	zone->pageset_batch = batch;
	__zone_set_pageset_high_and_batch(zone, high_min, high_max, batch);
}

/* A CPU arriving: the zones' per-CPU sizing counts it. */
extern "C" int page_alloc_cpu_online(unsigned int)
{
	struct zone *zone;

	mutex_lock(&pcp_sizing_lock);
	for_each_populated_zone(zone)
		zone_set_pageset_high_and_batch(zone, 1);
	mutex_unlock(&pcp_sizing_lock);
	return 0;
}

/*
 * A CPU gone: its cached pages go back, its events and counter differences move here, and the
 * sizing no longer counts it. Not built yet: the LRU add and mlock caches; it has none to drain.
 */
extern "C" int page_alloc_cpu_dead(unsigned int cpu)
{
	struct zone *zone;

	drain_pages(cpu, nullptr);
	vm_events_fold_cpu(cpu);
	cpu_vm_stats_fold(cpu);
	mutex_lock(&pcp_sizing_lock);
	for_each_populated_zone(zone)
		zone_set_pageset_high_and_batch(zone, 0);
	mutex_unlock(&pcp_sizing_lock);
	return 0;
}

/*
 * Whether the CPU's share of the last-level cache holds more than three batches of pages: then a
 * run of high-order frees is kept for reuse instead of being given back at once.
 */
extern "C" void setup_pcp_cacheinfo(unsigned int cpu)
{
	unsigned long slice_pages = get_cpu_cacheinfo(cpu)->per_cpu_data_slice_size / PAGE_SIZE;
	struct zone *zone;

	for_each_populated_zone(zone) {
		if (!zone_has_own_pcp(zone))
			continue;
		struct per_cpu_pages *pcp = per_cpu_ptr(zone->per_cpu_pageset, cpu);
		unsigned long flags;

		local_irq_save(flags);

		if (slice_pages > 3 * (unsigned long)pcp->batch)
			pcp->flags |= PCP_FLAG_HIGH_BATCH;
		else
			pcp->flags &= ~PCP_FLAG_HIGH_BATCH;
		local_irq_restore(flags);
	}
}

/* Disables the zone's per-CPU caching: every page goes straight through, and none is held. */
extern "C" void zone_pcp_disable(struct zone *zone)
{
	mutex_lock(&pcp_sizing_lock);
	__zone_set_pageset_high_and_batch(zone, 0, 0, 1);
	drain_all_pages(zone);
}

extern "C" void zone_pcp_enable(struct zone *zone)
{
	__zone_set_pageset_high_and_batch(zone, zone->pageset_high_min, zone->pageset_high_max,
	                                  zone->pageset_batch);
	mutex_unlock(&pcp_sizing_lock);
}

/* Gives up the zone's own records: counters folded, lists freed, back to the boot record. */
extern "C" void zone_pcp_reset(struct zone *zone)
{
	unsigned int cpu;

	if (!zone_has_own_pcp(zone))
		return;
	drain_all_pages(zone);
	if (zone->per_cpu_zonestats) {
		for_each_online_cpu(cpu)
			drain_zonestat(zone, per_cpu_ptr(zone->per_cpu_zonestats, cpu));
		free_percpu(zone->per_cpu_zonestats);
		zone->per_cpu_zonestats = nullptr;
	}
	free_percpu(zone->per_cpu_pageset);
	zone->per_cpu_pageset = &boot_pageset;
}

/* Gives the zone one page-list record and one counter record per possible CPU. */
extern "C" void setup_zone_pageset(struct zone *zone)
{
	struct per_cpu_pages *pcps;
	struct per_cpu_zonestat *stats;
	unsigned int cpu;

	/* Lists on their own cache lines: each CPU writes only its own. */
	pcps = (struct per_cpu_pages *)__alloc_percpu(sizeof(struct per_cpu_pages), 64);
	stats = zone->per_cpu_zonestats ? zone->per_cpu_zonestats : alloc_percpu(struct per_cpu_zonestat);
	if (!pcps || !stats)
		panic("Failed to allocate the per-CPU page lists of zone %s\n", zone_names[zone_idx(zone)]);
	for_each_possible_cpu(cpu)
		pageset_init(per_cpu_ptr(pcps, cpu));
	if (zone_has_own_pcp(zone)) {
		/* Replacing records: their pages go back first. */
		drain_all_pages(zone);
		free_percpu(zone->per_cpu_pageset);
	}
	zone->per_cpu_pageset = pcps;
	zone->per_cpu_zonestats = stats;
	/* Force the new records to take the zone's sizing. */
	zone->pageset_batch = 0;
	zone_set_pageset_high_and_batch(zone, 0);
}

extern "C" void setup_per_zone_wmarks(void)
{
	unsigned long pages_min = (unsigned long)min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	struct zone *zone;

	for_each_zone(zone)
		if (zone_idx(zone) != ZONE_MOVABLE)
			lowmem_pages += zone_managed_pages(zone);

	for_each_zone(zone) {
		unsigned long managed = zone_managed_pages(zone);
		unsigned long tmp = lowmem_pages ? pages_min * managed / lowmem_pages : 0;
		unsigned long flags, min, step;

		spin_lock_irqsave(&zone->lock, flags);
		if (zone_idx(zone) == ZONE_MOVABLE)
			min = clamp(managed / 1024, 32UL, 128UL);
		else
			min = tmp;
		step = max(tmp / 4, (managed / 10000) * (unsigned long)watermark_scale_factor +
		                            ((managed % 10000) * (unsigned long)watermark_scale_factor) / 10000);
		zone->watermark_boost = 0;
		zone->_watermark[WMARK_MIN] = min;
		zone->_watermark[WMARK_LOW] = min + step;
		zone->_watermark[WMARK_HIGH] = min + 2 * step;
		zone->_watermark[WMARK_PROMO] = min + 3 * step;
		spin_unlock_irqrestore(&zone->lock, flags);
	}
	calculate_totalreserve_pages();
	for_each_zone(zone)
		zone_set_pageset_high_and_batch(zone, 0);
}

static void calculate_min_free_kbytes(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	int new_min = (int)int_sqrt(lowmem_kbytes * 16);

	if (new_min > user_min_free_kbytes)
		min_free_kbytes = clamp(new_min, 128, 262144);
	else
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
		        new_min, user_min_free_kbytes);
}

extern "C" void init_per_zone_wmark_min(void)
{
	calculate_min_free_kbytes();
	setup_per_zone_wmarks();
	setup_per_zone_lowmem_reserve();
}

extern "C" void __init setup_per_cpu_pageset(void)
{
	struct pglist_data *pgdat = NODE_DATA(0);
	struct zone *zone;

	for_each_populated_zone(zone)
		setup_zone_pageset(zone);
	if (!pgdat->per_cpu_nodestats) {
		pgdat->per_cpu_nodestats = alloc_percpu(struct per_cpu_nodestat);
		if (!pgdat->per_cpu_nodestats)
			panic("Failed to allocate the per-CPU counters of node %d\n", 0);
	}
	/*
	 * Not built yet: workqueues; with no periodic fold, a difference could linger unseen, so the
	 * thresholds stay 0 and every update still reaches the totals at once.
	 */
}

/* The watermarks follow from the managed pages once start-up's own allocations are done. */
static int __init init_per_zone_wmark_min_initcall(void)
{
	init_per_zone_wmark_min();
	return 0;
}
core_initcall(init_per_zone_wmark_min_initcall);
