// Memory counters: atomic totals per zone, per node and for the machine, and per CPU a small
// signed difference per counter that reaches the totals only when it passes the CPU's threshold.
#include <zorvo/cpumask.h>
#include <zorvo/kernel.h>
#include <zorvo/math.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/vmstat.h>

extern "C" {
DEFINE_PER_CPU(struct vm_event_state, vm_event_states);
long vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
long vm_node_stat[NR_VM_NODE_STAT_ITEMS];
}

static inline void zone_page_state_add(long x, struct zone *zone, enum zone_stat_item item)
{
	__atomic_add_fetch(&zone->vm_stat[item], x, __ATOMIC_RELAXED);
	__atomic_add_fetch(&vm_zone_stat[item], x, __ATOMIC_RELAXED);
}

static inline void node_page_state_add(long x, struct pglist_data *pgdat, enum node_stat_item item)
{
	__atomic_add_fetch(&pgdat->vm_stat[item], x, __ATOMIC_RELAXED);
	__atomic_add_fetch(&vm_node_stat[item], x, __ATOMIC_RELAXED);
}

/* Byte counters are kept in pages: a change of less than a page is lost, as for any shift. */
static inline long node_delta(enum node_stat_item item, long delta)
{
	return vmstat_item_in_bytes(item) ? delta >> PAGE_SHIFT : delta;
}

/* ---- Updates by callers that cannot be interrupted by another update on this CPU ---------------- */

/*
 * Adds delta to one CPU's difference x. Past the threshold t the difference goes to the global
 * counter: all of it for a plain change (mode 0); for an increment / decrement (mode +1 / -1)
 * it oversteps by half the threshold, leaving room for more of the same. Returns what must be
 * added to the global counter.
 */
static inline long fold_diff(s8 *x, long t, long delta, int mode)
{
	long v = delta + *x, z = 0;

	if (v > t || v < -t) {
		long overstep = mode * (t >> 1);
		z = v + overstep;
		v = -overstep;
	}
	*x = (s8)v;
	return z;
}

static void __mod_zone_state(struct zone *zone, enum zone_stat_item item, long delta, int mode)
{
	struct per_cpu_zonestat *pcp = zone->per_cpu_zonestats;

	/* Before the zone has per-CPU records, every update goes straight to the totals. */
	if (!pcp) {
		zone_page_state_add(delta, zone, item);
		return;
	}
	pcp = this_cpu_ptr(pcp);
	long z = fold_diff(&pcp->vm_stat_diff[item], pcp->stat_threshold, delta, mode);
	if (z)
		zone_page_state_add(z, zone, item);
}

extern "C" void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	__mod_zone_state(zone, item, delta, 0);
}

extern "C" void __inc_zone_state(struct zone *zone, enum zone_stat_item item)
{
	__mod_zone_state(zone, item, 1, 1);
}

extern "C" void __dec_zone_state(struct zone *zone, enum zone_stat_item item)
{
	__mod_zone_state(zone, item, -1, -1);
}

static void __mod_node_state(struct pglist_data *pgdat, enum node_stat_item item, long delta, int mode)
{
	struct per_cpu_nodestat *pcp = pgdat->per_cpu_nodestats;

	if (!pcp) {
		node_page_state_add(delta, pgdat, item);
		return;
	}
	pcp = this_cpu_ptr(pcp);
	long z = fold_diff(&pcp->vm_node_stat_diff[item], pcp->stat_threshold, delta, mode);
	if (z)
		node_page_state_add(z, pgdat, item);
}

extern "C" void __mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	__mod_node_state(pgdat, item, node_delta(item, delta), 0);
}

/* A one-byte change of a byte counter is below a page: nothing to count. */
extern "C" void __inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	if (!vmstat_item_in_bytes(item))
		__mod_node_state(pgdat, item, 1, 1);
}

extern "C" void __dec_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	if (!vmstat_item_in_bytes(item))
		__mod_node_state(pgdat, item, -1, -1);
}

/* ---- Updates safe in any context ------------------------------------------------------------------ */

/*
 * The difference is replaced by a CPU-local compare-and-exchange, so an interrupt that updates
 * the same counter in between makes the exchange fail and the update is recomputed. mode is 0
 * for a plain change, +1 / -1 for an increment / decrement (which overstep as above).
 */
template <typename Diff>
static long mod_diff_state(Diff *diff, const s8 *threshold, long delta, int mode)
{
	s8 o = this_cpu_read(*diff), n;
	long z;

	do {
		n = o;
		z = fold_diff(&n, this_cpu_read(*threshold), delta, mode);
		s8 seen = this_cpu_cmpxchg(*diff, o, n);
		if (seen == o)
			break;
		o = seen;
	} while (true);
	return z;
}

extern "C" void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	struct per_cpu_zonestat *pcp = zone->per_cpu_zonestats;
	long z;

	if (!pcp) {
		zone_page_state_add(delta, zone, item);
		return;
	}
	z = mod_diff_state(&pcp->vm_stat_diff[item], &pcp->stat_threshold, delta, 0);
	if (z)
		zone_page_state_add(z, zone, item);
}

static void mod_node_state(struct pglist_data *pgdat, enum node_stat_item item, long delta, int mode)
{
	struct per_cpu_nodestat *pcp = pgdat->per_cpu_nodestats;
	long z;

	if (!pcp) {
		node_page_state_add(delta, pgdat, item);
		return;
	}
	z = mod_diff_state(&pcp->vm_node_stat_diff[item], &pcp->stat_threshold, delta, mode);
	if (z)
		node_page_state_add(z, pgdat, item);
}

extern "C" void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	mod_node_state(pgdat, item, node_delta(item, delta), 0);
}

extern "C" void inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	if (!vmstat_item_in_bytes(item))
		mod_node_state(pgdat, item, 1, 1);
}

/* ---- Exact reads ------------------------------------------------------------------------------------ */

extern "C" unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item)
{
	long x = __atomic_load_n(&zone->vm_stat[item], __ATOMIC_RELAXED);
	unsigned int cpu;

	if (zone->per_cpu_zonestats)
		for_each_online_cpu(cpu)
			x += per_cpu_ptr(zone->per_cpu_zonestats, cpu)->vm_stat_diff[item];
	return x < 0 ? 0 : (unsigned long)x;
}

extern "C" unsigned long node_page_state_snapshot(struct pglist_data *pgdat, enum node_stat_item item)
{
	long x = __atomic_load_n(&pgdat->vm_stat[item], __ATOMIC_RELAXED);
	unsigned int cpu;

	if (pgdat->per_cpu_nodestats)
		for_each_online_cpu(cpu)
			x += per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->vm_node_stat_diff[item];
	return x < 0 ? 0 : (unsigned long)x;
}

/* ---- Thresholds ------------------------------------------------------------------------------------- */

static int vm_fls(unsigned long x)
{
	return x ? 64 - __builtin_clzl(x) : 0;
}

/* Larger machines and zones can afford more drift: 2 x fls(cpus) x (1 + fls(128 MiB units)). */
extern "C" int calculate_normal_threshold(struct zone *zone)
{
	unsigned long mem = zone_managed_pages(zone) >> (27 - PAGE_SHIFT);
	int threshold = 2 * vm_fls(num_online_cpus()) * (1 + vm_fls(mem));

	return min(threshold, 125);
}

/* Near the watermarks the drift must stay below their distance. */
extern "C" int calculate_pressure_threshold(struct zone *zone)
{
	long distance = (long)(low_wmark_pages(zone) - min_wmark_pages(zone));
	long threshold = max(1L, distance / (long)num_online_cpus());

	return (int)min(threshold, 125L);
}

extern "C" void refresh_zone_stat_thresholds(void)
{
	struct pglist_data *pgdat = NODE_DATA(0);
	struct zone *zone;
	unsigned int cpu;

	if (pgdat->per_cpu_nodestats)
		for_each_online_cpu(cpu)
			per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->stat_threshold = 0;
	for_each_populated_zone(zone) {
		int threshold = calculate_normal_threshold(zone);

		if (!zone->per_cpu_zonestats)
			continue;
		for_each_online_cpu(cpu) {
			per_cpu_ptr(zone->per_cpu_zonestats, cpu)->stat_threshold = (s8)threshold;
			/* A node's threshold follows its largest zone. */
			if (pgdat->per_cpu_nodestats) {
				struct per_cpu_nodestat *n = per_cpu_ptr(pgdat->per_cpu_nodestats, cpu);

				n->stat_threshold = (s8)max((int)n->stat_threshold, threshold);
			}
		}
		/* When the summed drift could hide a crossing of the min watermark, exact reads are due. */
		long tolerate = (long)(low_wmark_pages(zone) - min_wmark_pages(zone));
		long drift = (long)num_online_cpus() * threshold;
		if (drift > tolerate)
			zone->percpu_drift_mark = high_wmark_pages(zone) + zone->watermark_boost + (unsigned long)drift;
	}
}

/* ---- Folding ---------------------------------------------------------------------------------------- */

extern "C" void drain_zonestat(struct zone *zone, struct per_cpu_zonestat *pzstats)
{
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		long v = pzstats->vm_stat_diff[i];

		if (v) {
			pzstats->vm_stat_diff[i] = 0;
			zone_page_state_add(v, zone, (enum zone_stat_item)i);
		}
	}
}

extern "C" void cpu_vm_stats_fold(unsigned int cpu)
{
	struct pglist_data *pgdat = NODE_DATA(0);
	struct zone *zone;

	for_each_populated_zone(zone)
		if (zone->per_cpu_zonestats)
			drain_zonestat(zone, per_cpu_ptr(zone->per_cpu_zonestats, cpu));
	if (!pgdat->per_cpu_nodestats)
		return;
	struct per_cpu_nodestat *n = per_cpu_ptr(pgdat->per_cpu_nodestats, cpu);
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		long v = n->vm_node_stat_diff[i];

		if (v) {
			n->vm_node_stat_diff[i] = 0;
			node_page_state_add(v, pgdat, (enum node_stat_item)i);
		}
	}
}

/* ---- Events ----------------------------------------------------------------------------------------- */

extern "C" void sum_vm_events(unsigned long *ret)
{
	unsigned int cpu;

	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
		ret[i] = 0;
	for_each_online_cpu(cpu) {
		const struct vm_event_state *this_state = per_cpu_ptr(&vm_event_states, cpu);

		for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			ret[i] += this_state->event[i];
	}
}

/* Not built yet: CPU hot-plug; with no CPU coming or going, the read lock has nothing to hold off. */
extern "C" void all_vm_events(unsigned long *ret)
{
	sum_vm_events(ret);
}

/* A gone CPU's events move to this one, so that the sums keep them. */
extern "C" void vm_events_fold_cpu(unsigned int cpu)
{
	struct vm_event_state *fold_state = per_cpu_ptr(&vm_event_states, cpu);

	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++) {
		count_vm_events((enum vm_event_item)i, (long)fold_state->event[i]);
		fold_state->event[i] = 0;
	}
}
