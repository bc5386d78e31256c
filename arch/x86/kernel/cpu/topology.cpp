// APIC-id registration: CPU numbers, the per-domain unit maps, and the possible and present CPUs.
#include <zorvo/bitmap.h>
#include <zorvo/bitops.h>
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/kstrtox.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <asm/apic.h>
#include <asm/msr.h>
#include <asm/mpspec.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/topology.h>

#define MAX_LOCAL_APIC (TOPO_MAX_APICID + 1)

/* Boot-time registry; written single-threaded during boot, read-only afterwards. */
static struct {
	unsigned int nr_assigned_cpus;
	unsigned int nr_disabled_cpus;
	unsigned int nr_rejected_cpus;
	u32 boot_cpu_apic_id;
	u32 real_bsp_apic_id;
} topo_info = { 0, 0, 0, TOPO_INVALID_APIC_ID, TOPO_INVALID_APIC_ID };

/* One bit per unit identifier that exists, per domain. */
static unsigned long topo_apic_maps[TOPO_MAX_DOMAIN][BITS_TO_LONGS(MAX_LOCAL_APIC)];
/* APIC ids of the CPUs present now. */
static unsigned long phys_cpu_present_map[BITS_TO_LONGS(MAX_LOCAL_APIC)];
u32 cpuid_to_apicid[NR_CPUS];

static bool cpuid_map_ready;

/* Every CPU number starts without an APIC id; done before the first registration. */
static void topo_init_cpuid_map(void)
{
	if (cpuid_map_ready)
		return;
	for (unsigned int i = 0; i < NR_CPUS; i++)
		cpuid_to_apicid[i] = TOPO_INVALID_APIC_ID;
	cpuid_map_ready = true;
}

unsigned int __max_logical_packages = 1;
unsigned int __max_dies_per_package = 1;
unsigned int __max_threads_per_core = 1;
unsigned int __num_cores_per_package = 1;
unsigned int __num_threads_per_package = 1;

static unsigned int max_possible_cpus __initdata = NR_CPUS;

static int __init setup_possible_cpus(char *str)
{
	unsigned int v;
	if (!str || kstrtouint(str, 0, &v))
		return -EINVAL;
	max_possible_cpus = v;
	return 0;
}
early_param("possible_cpus", setup_possible_cpus);

/* The identifier of the domain unit holding an APIC id: the bits below the unit cleared. */
static u32 topo_apicid(u32 apicid, enum x86_topology_domains dom)
{
	if (dom == TOPO_SMT_DOMAIN)
		return apicid;
	return apicid & (~0U << x86_topo_system.dom_shifts[dom - 1]);
}

static unsigned int units_in(enum x86_topology_domains dom, u32 from, u32 to)
{
	unsigned int n = 0;
	for (u32 id = from; id < to && id < MAX_LOCAL_APIC; id++)
		n += test_bit(id, topo_apic_maps[dom]);
	return n;
}

extern "C" int topology_get_logical_id(u32 apicid, enum x86_topology_domains at_level)
{
	u32 lvlid = topo_apicid(apicid, at_level);
	if (lvlid >= MAX_LOCAL_APIC)
		return -ERANGE;
	if (!test_bit(lvlid, topo_apic_maps[at_level]))
		return -ENODEV;
	return (int)units_in(at_level, 0, lvlid);
}

extern "C" unsigned int topology_unit_count(u32 apicid, enum x86_topology_domains which_units,
					    enum x86_topology_domains at_level)
{
	if (which_units > at_level)
		return 0;
	if (which_units == at_level)
		return 1;
	u32 id = topo_apicid(apicid, at_level);
	if (id >= MAX_LOCAL_APIC || !test_bit(id, topo_apic_maps[at_level]))
		return 0;
	return units_in(which_units, id, id + (1U << x86_topo_system.dom_shifts[at_level]));
}

extern "C" bool arch_match_cpu_phys_id(int cpu, u64 phys_id)
{
	return cpuid_to_apicid[cpu] == phys_id;
}

static unsigned int topo_unit_weight(enum x86_topology_domains dom)
{
	return bitmap_weight(topo_apic_maps[dom], MAX_LOCAL_APIC);
}

static int topo_lookup_cpuid(u32 apic_id)
{
	for (unsigned int i = 0; i < topo_info.nr_assigned_cpus; i++)
		if (cpuid_to_apicid[i] == apic_id)
			return (int)i;
	return -ENODEV;
}

static unsigned int topo_get_cpunr(u32 apic_id)
{
	int cpu = topo_lookup_cpuid(apic_id);
	if (cpu >= 0)
		return (unsigned int)cpu;
	return topo_info.nr_assigned_cpus++;
}

static void topo_set_cpuids(unsigned int cpu, u32 apic_id, u32)
{
	/* Not built yet: copying cpuid_to_apicid into the per-CPU x86_cpu_to_apicid of every CPU once the
	 * per-CPU areas exist (SMP bring-up); until then the boot CPU's slot is set by the APIC set-up. */
	(void)apic_id;
	/* Not built yet: the per-CPU ACPI processor id (x86_cpu_to_acpiid) the ACPI processor driver reads. */
	set_cpu_present(cpu, true);
}

/* Does this APIC id start the machine over if sent INIT? Only the real bootstrap processor does. */
static bool check_for_real_bsp(u32 apic_id)
{
	bool is_bsp = false, has_apic_base = boot_cpu_data.x86 >= 6;
	u64 msr;
	if (topo_info.real_bsp_apic_id != TOPO_INVALID_APIC_ID)
		return false;
	if (has_apic_base && !rdmsrl_safe(MSR_IA32_APICBASE, &msr))
		is_bsp = !!(msr & MSR_IA32_APICBASE_BSP);
	if (apic_id == topo_info.boot_cpu_apic_id) {
		if (is_bsp || !has_apic_base) {
			topo_info.real_bsp_apic_id = apic_id;
			return false;
		}
		pr_warn("CPU topo: Enumerated BSP APIC %x is not marked in APICBASE MSR\n", apic_id);
		pr_warn("CPU topo: Assuming crash kernel. Limiting to one CPU to prevent machine INIT\n");
		nr_cpu_ids = 1;
		goto fwbug;
	}
	pr_warn("CPU topo: Boot CPU APIC ID not the first enumerated APIC ID: %x != %x\n",
		topo_info.boot_cpu_apic_id, apic_id);
	if (is_bsp) {
		topo_info.real_bsp_apic_id = topo_info.boot_cpu_apic_id;
		goto fwbug;
	}
	pr_warn("CPU topo: Crash kernel detected. Disabling real BSP to prevent machine INIT\n");
	topo_info.real_bsp_apic_id = apic_id;
	return true;
fwbug:
	pr_warn("CPU topo: [Firmware Bug]: APIC enumeration order not specification compliant\n");
	return false;
}

static void topo_register_apic(u32 apic_id, u32 acpi_id, bool present)
{
	if (present) {
		set_bit(apic_id, phys_cpu_present_map);
		unsigned int cpu = apic_id == topo_info.boot_cpu_apic_id ? 0 : topo_get_cpunr(apic_id);
		cpuid_to_apicid[cpu] = apic_id;
		topo_set_cpuids(cpu, apic_id, acpi_id);
	} else {
		topo_info.nr_disabled_cpus++;
	}
	for (int dom = TOPO_SMT_DOMAIN; dom < TOPO_MAX_DOMAIN; dom++)
		set_bit(topo_apicid(apic_id, (enum x86_topology_domains)dom), topo_apic_maps[dom]);
}

extern "C" void __init topology_register_apic(u32 apic_id, u32 acpi_id, bool present)
{
	static bool warned_limit, warned_cpus;
	topo_init_cpuid_map();
	if (apic_id > TOPO_MAX_APICID) {
		if (!warned_limit) {
			warned_limit = true;
			pr_err("CPU topo: APIC ID %x exceeds kernel limit of: %x\n", apic_id, TOPO_MAX_APICID);
		}
		topo_info.nr_rejected_cpus++;
		return;
	}
	if (check_for_real_bsp(apic_id)) {
		topo_info.nr_rejected_cpus++;
		return;
	}
	/* The boot CPU always has a number; others only while numbers remain. */
	if (apic_id != topo_info.boot_cpu_apic_id && topo_lookup_cpuid(apic_id) < 0 &&
	    topo_info.nr_assigned_cpus >= nr_cpu_ids) {
		if (!warned_cpus) {
			warned_cpus = true;
			pr_warn("CPU topo: CPU limit of %d reached. Ignoring further CPUs\n", nr_cpu_ids);
		}
		topo_info.nr_rejected_cpus++;
		return;
	}
	topo_register_apic(apic_id, acpi_id, present);
}

extern "C" void __init topology_register_boot_apic(u32 apic_id)
{
	topo_init_cpuid_map();
	WARN_ON_ONCE(topo_info.boot_cpu_apic_id != TOPO_INVALID_APIC_ID);
	topo_info.boot_cpu_apic_id = apic_id;
	/* The boot CPU is number 0 whatever order the tables list it in. */
	if (!topo_info.nr_assigned_cpus)
		topo_info.nr_assigned_cpus = 1;
	topo_register_apic(apic_id, 0xffffffffU, true);
}

extern "C" void __init topology_apply_cmdline_limits_early(void)
{
	unsigned int possible = nr_cpu_ids;
	/* Not built yet: "maxcpus=0", "nosmp" and a disabled APIC limiting this to one CPU (SMP bring-up). */
	if (possible > max_possible_cpus)
		possible = max_possible_cpus;
	if (!possible)
		possible = 1;
	if (possible < nr_cpu_ids) {
		pr_info("CPU topo: Limiting to %u possible CPUs\n", possible);
		nr_cpu_ids = possible;
	}
}

extern "C" void __init topology_init_possible_cpus(void)
{
	unsigned int assigned, disabled, total, allowed;
	topo_init_cpuid_map();
	if (topo_info.boot_cpu_apic_id == TOPO_INVALID_APIC_ID)
		topology_register_boot_apic(0);
	assigned = topo_info.nr_assigned_cpus;
	disabled = topo_info.nr_disabled_cpus;
	total = assigned + disabled;
	allowed = 1;
	if (smp_found_config) {
		allowed = total < nr_cpu_ids ? total : nr_cpu_ids;
		if (WARN_ON_ONCE(assigned > nr_cpu_ids))
			assigned = nr_cpu_ids;
	}
	if (total > allowed)
		pr_warn("CPU topo: %u possible CPUs exceed the limit of %u\n", total, allowed);
	assigned = assigned < allowed ? assigned : allowed;
	disabled = allowed - assigned;
	topo_info.nr_assigned_cpus = assigned;
	topo_info.nr_disabled_cpus = disabled;
	nr_cpu_ids = allowed;

	__max_logical_packages = topo_unit_weight(TOPO_PKG_DOMAIN);
	unsigned int dies = topo_unit_weight(TOPO_DIE_DOMAIN);
	int dorder = get_count_order(dies) - get_count_order(__max_logical_packages);
	__max_dies_per_package = 1U << (dorder > 0 ? dorder : 0);
	unsigned int cores = topo_unit_weight(TOPO_CORE_DOMAIN);
	__max_threads_per_core = cores ? (topo_unit_weight(TOPO_SMT_DOMAIN) + cores - 1) / cores : 1;
	u32 first = find_first_bit(topo_apic_maps[TOPO_SMT_DOMAIN], MAX_LOCAL_APIC);
	__num_cores_per_package = topology_unit_count(first, TOPO_CORE_DOMAIN, TOPO_PKG_DOMAIN);
	__num_threads_per_package = topology_unit_count(first, TOPO_SMT_DOMAIN, TOPO_PKG_DOMAIN);

	pr_info("CPU topo: Max. logical packages: %3u\n", __max_logical_packages);
	pr_info("CPU topo: Max. logical dies:     %3u\n", dies);
	pr_info("CPU topo: Max. dies per package: %3u\n", __max_dies_per_package);
	pr_info("CPU topo: Max. threads per core: %3u\n", __max_threads_per_core);
	pr_info("CPU topo: Num. cores per package:   %3u\n", __num_cores_per_package);
	pr_info("CPU topo: Num. threads per package: %3u\n", __num_threads_per_package);
	pr_info("CPU topo: Allowing %u present CPUs plus %u hotplug CPUs\n", assigned, disabled);
	if (topo_info.nr_rejected_cpus)
		pr_info("CPU topo: Rejected CPUs %u\n", topo_info.nr_rejected_cpus);

	init_cpu_present(cpumask_of(0));
	init_cpu_possible(cpumask_of(0));
	/* Hot-pluggable CPUs get the numbers after the present ones, lowest APIC id first. */
	for (u32 apicid = 0; disabled && apicid < MAX_LOCAL_APIC; apicid++) {
		if (!test_bit(apicid, topo_apic_maps[TOPO_SMT_DOMAIN]) || test_bit(apicid, phys_cpu_present_map) ||
		    topo_lookup_cpuid(apicid) >= 0)
			continue;
		cpuid_to_apicid[topo_info.nr_assigned_cpus++] = apicid;
		disabled--;
	}
	for (unsigned int cpu = 0; cpu < allowed; cpu++) {
		u32 apicid = cpuid_to_apicid[cpu];
		set_cpu_possible(cpu, true);
		if (apicid == TOPO_INVALID_APIC_ID)
			continue;
		/* Not built yet: the primary-thread mask SMT control reads (cpu_primary_thread_mask). */
		set_cpu_present(cpu, test_bit(apicid, phys_cpu_present_map));
	}
}

extern "C" void __init topology_reset_possible_cpus_up(void)
{
	init_cpu_present(cpumask_of(0));
	init_cpu_possible(cpumask_of(0));
	bitmap_zero(phys_cpu_present_map, MAX_LOCAL_APIC);
	if (topo_info.boot_cpu_apic_id != TOPO_INVALID_APIC_ID)
		set_bit(topo_info.boot_cpu_apic_id, phys_cpu_present_map);
}

extern "C" int topology_hotplug_apic(u32 apic_id, u32 acpi_id)
{
	if (apic_id > TOPO_MAX_APICID)
		return -EINVAL;
	if (!test_bit(apic_id, topo_apic_maps[TOPO_SMT_DOMAIN]))
		return -ENODEV;
	int cpu = topo_lookup_cpuid(apic_id);
	if (cpu < 0)
		return -ENOSPC;
	set_bit(apic_id, phys_cpu_present_map);
	topo_set_cpuids((unsigned int)cpu, apic_id, acpi_id);
	return cpu;
}

extern "C" void topology_hotunplug_apic(unsigned int cpu)
{
	u32 apic_id = cpuid_to_apicid[cpu];
	if (apic_id == TOPO_INVALID_APIC_ID)
		return;
	per_cpu(x86_cpu_to_apicid, cpu) = TOPO_INVALID_APIC_ID;
	clear_bit(apic_id, phys_cpu_present_map);
	set_cpu_present(cpu, false);
}

/* Not built yet: the debugfs view of the topology ("topo/domains" and one "topo/cpus/<n>" file per
 * possible CPU); there is no debugfs to hold it. */
static int __init cpu_init_debugfs(void)
{
	return 0;
}
late_initcall(cpu_init_debugfs);
