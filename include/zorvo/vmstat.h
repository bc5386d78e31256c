/* Memory counters: per zone and summed over the machine. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/mmzone.h>

__BEGIN_C
extern long vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
__END_C

static inline unsigned long zone_page_state(const struct zone *zone, enum zone_stat_item item)
{
	long x = zone->vm_stat[item];
	return x < 0 ? 0 : (unsigned long)x;
}
static inline unsigned long global_zone_page_state(enum zone_stat_item item)
{
	long x = vm_zone_stat[item];
	return x < 0 ? 0 : (unsigned long)x;
}
#define mod_zone_page_state __mod_zone_page_state
