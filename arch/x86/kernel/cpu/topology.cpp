// The possible-CPU set.
#include <zorvo/cpumask.h>
#include <zorvo/init.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>
#include <asm/setup.h>
#include <asm/topology.h>

/* Processors the firmware tables listed; written during single-threaded boot. */
static unsigned int registered_enabled, registered_hotplug;

/*
 * Not built yet: the APIC-id maps and the CPU numbers they hand out. Until they exist a
 * registration is only counted, and CPU numbers follow the order of registration.
 */
extern "C" void __init topology_register_apic(u32, u32, bool present)
{
	if (present)
		registered_enabled++;
	else
		registered_hotplug++;
}

/*
 * The possible and present CPUs from the processors the firmware tables registered.
 */
extern "C" void __init topology_init_possible_cpus(void)
{
	unsigned int enabled = registered_enabled, hotplug = registered_hotplug;
	/* Without a usable firmware table only the boot CPU is known. */
	if (!enabled) {
		enabled = 1;
		hotplug = 0;
	}
	unsigned int total = enabled + hotplug;
	unsigned int allowed = total < nr_cpu_ids ? total : nr_cpu_ids;
	if (total > allowed)
		pr_warn("CPU topo: %u possible CPUs exceed the limit of %u\n", total, allowed);
	unsigned int assigned = enabled < allowed ? enabled : allowed;

	pr_info("CPU topo: Allowing %u present CPUs plus %u hotplug CPUs\n", assigned, allowed - assigned);
	for (unsigned int cpu = 0; cpu < allowed; cpu++) {
		set_cpu_possible(cpu, true);
		set_cpu_present(cpu, cpu < assigned);
	}
}
