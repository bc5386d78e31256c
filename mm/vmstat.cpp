// Memory counters. Only the boot CPU runs, so a zone's counter is updated directly together with
// the machine-wide sum; per-CPU differences come with SMP.
#include <zorvo/vmstat.h>

extern "C" {
long vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
}

extern "C" void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	zone->vm_stat[item] += delta;
	vm_zone_stat[item] += delta;
}
