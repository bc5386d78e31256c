/* Helpers shared by the in-kernel memory tests. */
#pragma once
#include <zorvo/cpumask.h>
#include <zorvo/mm.h>
#include <zorvo/mmzone.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/vmstat.h>

/* Free pages in the buddy lists plus those cached on every CPU's per-CPU lists. */
static inline unsigned long free_and_cached(void)
{
	unsigned long n = global_zone_page_state(NR_FREE_PAGES);
	struct zone *zone;
	unsigned int cpu;

	for_each_populated_zone(zone)
		for_each_possible_cpu(cpu)
			n += (unsigned long)per_cpu_ptr(zone->per_cpu_pageset, cpu)->count;
	return n;
}
