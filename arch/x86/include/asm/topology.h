/* CPU topology: the domains an APIC id is divided into, and the firmware tables' entry points. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

enum x86_topology_domains {
	TOPO_SMT_DOMAIN,
	TOPO_CORE_DOMAIN,
	TOPO_MODULE_DOMAIN,
	TOPO_TILE_DOMAIN,
	TOPO_DIE_DOMAIN,
	TOPO_DIEGRP_DOMAIN,
	TOPO_PKG_DOMAIN,
	TOPO_MAX_DOMAIN,
};

/* The system-wide template from the boot CPU: low APIC-id bits covered by one unit of each domain. */
struct x86_topology_system {
	unsigned int dom_shifts[TOPO_MAX_DOMAIN];
	unsigned int dom_size[TOPO_MAX_DOMAIN];
};

#define TOPO_INVALID_APIC_ID 0xffffU
#define TOPO_MAX_APICID 0x7fffU

__BEGIN_C
extern struct x86_topology_system x86_topo_system;
extern unsigned int __max_logical_packages, __max_dies_per_package, __max_threads_per_core;
extern unsigned int __num_cores_per_package, __num_threads_per_package, __amd_nodes_per_pkg;
/* Each CPU number's APIC id as the firmware listed it; TOPO_INVALID_APIC_ID for none. */
extern u32 cpuid_to_apicid[];

/* A processor the firmware lists: its APIC id, ACPI id, and whether it is present now. */
void topology_register_apic(u32 apic_id, u32 acpi_id, bool present);
void topology_register_boot_apic(u32 apic_id);
void topology_apply_cmdline_limits_early(void);
void topology_reset_possible_cpus_up(void);
int topology_hotplug_apic(u32 apic_id, u32 acpi_id);
void topology_hotunplug_apic(unsigned int cpu);
int topology_get_logical_id(u32 apicid, enum x86_topology_domains at_level);
unsigned int topology_unit_count(u32 apicid, enum x86_topology_domains which_units,
				 enum x86_topology_domains at_level);
bool arch_match_cpu_phys_id(int cpu, u64 phys_id);
__END_C
