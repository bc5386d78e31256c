// Processor topology: package, die, core and thread identifiers of each CPU from its CPUID leaves.
#include <zorvo/bitops.h>
#include <zorvo/bug.h>
#include <zorvo/printk.h>
#include <asm/apic.h>
#include <asm/msr.h>
#include <asm/topology.h>
#include "cpu.h"

struct x86_topology_system x86_topo_system;
unsigned int __amd_nodes_per_pkg = 1;

/* The working record of one parse of a CPU's leaves. */
struct topo_scan {
	struct cpuinfo_x86 *c;
	unsigned int dom_shifts[TOPO_MAX_DOMAIN];
	unsigned int dom_ncpus[TOPO_MAX_DOMAIN];
	unsigned int ebx1_nproc_shift;
	u16 amd_nodes_per_pkg;
	u16 amd_node_id;
};

/* A domain's shift covers every domain above it until those are set themselves. */
static void topology_set_dom(struct topo_scan *tscan, enum x86_topology_domains dom, unsigned int shift,
			     unsigned int ncpus)
{
	for (int d = dom; d < TOPO_MAX_DOMAIN; d++) {
		tscan->dom_shifts[d] = shift;
		tscan->dom_ncpus[d] = ncpus;
	}
}

static unsigned int count_order_or_max(unsigned int n)
{
	return n ? (unsigned int)get_count_order(n) : 0xffffffffU;
}

static bool parse_topology_leaf(struct topo_scan *tscan, u32 leaf)
{
	static bool warned_type, warned_id, warned_fix;
	unsigned int max_type, prev_dom = TOPO_SMT_DOMAIN;
	bool any = false;
	switch (leaf) {
	case 0x1f: max_type = 6; break;
	case 0xb: max_type = 2; break;
	default: max_type = 4; break;
	}
	for (u32 sub = 0;; sub++) {
		u32 eax, ebx, ecx, edx;
		cpuid_count(leaf, sub, &eax, &ebx, &ecx, &edx);
		unsigned int nproc = ebx & 0xffff, type = (ecx >> 8) & 0xff;
		if (!nproc || !type)
			break;
		unsigned int dom;
		if (type > max_type) {
			if (!warned_type) {
				warned_type = true;
				pr_err("Topology: leaf 0x%x:%d Unknown domain type %u\n", leaf, sub, type);
			}
			dom = any ? prev_dom + 1 : 0U;
			if (dom >= TOPO_MAX_DOMAIN)
				dom = TOPO_MAX_DOMAIN - 1;
		} else if (leaf == 0x80000026) {
			static const unsigned char amd_map[5] = { 0, TOPO_SMT_DOMAIN, TOPO_CORE_DOMAIN,
								 TOPO_TILE_DOMAIN, TOPO_DIE_DOMAIN };
			dom = amd_map[type];
		} else {
			dom = type - 1; /* 1 SMT .. 6 DIEGRP */
		}
		if (!sub) {
			tscan->c->topo.initial_apicid = edx;
		} else if (edx != tscan->c->topo.initial_apicid && !warned_id) {
			warned_id = true;
			pr_warn("[Firmware Bug]: CPUID leaf 0x%x subleaf %d APIC ID mismatch %x != %x\n", leaf, sub,
				tscan->c->topo.initial_apicid, edx);
		}
		topology_set_dom(tscan, (enum x86_topology_domains)dom, eax & 0x1f, nproc);
		prev_dom = dom;
		any = true;
	}
	if (!any)
		return false;
	if (!tscan->dom_shifts[TOPO_SMT_DOMAIN] && tscan->dom_ncpus[TOPO_SMT_DOMAIN] > 1) {
		if (!warned_fix) {
			warned_fix = true;
			pr_warn("[Firmware Bug]: CPUID leaf 0x%x subleaf 0 has shift level 0 but %u CPUs. Fixing it up.\n",
				leaf, tscan->dom_ncpus[TOPO_SMT_DOMAIN]);
		}
		tscan->dom_shifts[TOPO_SMT_DOMAIN] = get_count_order(tscan->dom_ncpus[TOPO_SMT_DOMAIN]);
	}
	set_cpu_cap(tscan->c, X86_FEATURE_XTOPOLOGY);
	return true;
}

static bool cpu_parse_topology_ext(struct topo_scan *tscan)
{
	struct cpuinfo_x86 *c = tscan->c;
	if (c->cpuid_level >= 0x1f && parse_topology_leaf(tscan, 0x1f))
		return true;
	if (c->extended_cpuid_level >= 0x80000026 && parse_topology_leaf(tscan, 0x80000026))
		return true;
	return c->cpuid_level >= 0xb && parse_topology_leaf(tscan, 0xb);
}

static void parse_legacy(struct topo_scan *tscan)
{
	struct cpuinfo_x86 *c = tscan->c;
	unsigned int cores = 1, core_shift, smt_shift = 0;
	if (c->cpuid_level >= 4) {
		u32 eax, ebx, ecx, edx;
		cpuid_count(4, 0, &eax, &ebx, &ecx, &edx);
		if (eax & 0x1f) /* a cache is described */
			cores = (eax >> 26) + 1;
	}
	core_shift = get_count_order(cores);
	if (cpu_has(c, X86_FEATURE_HT)) {
		if (WARN_ON_ONCE((int)tscan->ebx1_nproc_shift < (int)core_shift))
			smt_shift = 0;
		else
			smt_shift = tscan->ebx1_nproc_shift - core_shift;
		core_shift += smt_shift;
		cores <<= smt_shift;
	}
	topology_set_dom(tscan, TOPO_SMT_DOMAIN, smt_shift, 1U << smt_shift);
	topology_set_dom(tscan, TOPO_CORE_DOMAIN, core_shift, cores);
}

static void cpu_parse_topology_amd(struct topo_scan *tscan)
{
	struct cpuinfo_x86 *c = tscan->c;
	bool has_ext;
	tscan->amd_nodes_per_pkg = 1;
	if (c->x86_vendor == X86_VENDOR_AMD && c->x86 == 0x15 && c->x86_model >= 0x10 && c->x86_model <= 0x6f &&
	    !cpu_has(c, X86_FEATURE_TOPOEXT)) {
		u64 before, after;
		if (!rdmsrl_safe(0xc0011005, &before) && !(before & (1ULL << 54))) {
			wrmsrl_safe(0xc0011005, before | (1ULL << 54));
			if (!rdmsrl_safe(0xc0011005, &after) && (after & (1ULL << 54))) {
				static bool said;
				set_cpu_cap(c, X86_FEATURE_TOPOEXT);
				if (!said)
					said = true, pr_info("[Firmware Info]: CPU: Re-enabling disabled Topology Extensions Support.\n");
			}
		}
	}
	has_ext = cpu_parse_topology_ext(tscan);
	if (!has_ext) {
		if (c->extended_cpuid_level < 0x80000008)
			goto llc;
		u32 ecx = cpuid_reg(0x80000008, CPUID_ECX);
		unsigned int n = (ecx & 0xff) + 1, shift = (ecx >> 12) & 0xf;
		if (!shift)
			shift = get_count_order(n);
		topology_set_dom(tscan, TOPO_SMT_DOMAIN, 0, 1);
		topology_set_dom(tscan, TOPO_CORE_DOMAIN, shift, n);
	}
	if (boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		u32 eax, ebx, ecx, edx;
		cpuid(0x8000001e, &eax, &ebx, &ecx, &edx);
		if (!has_ext) {
			c->topo.initial_apicid = eax;
			if (c->x86 >= 0x17) {
				unsigned int nthreads = ((ebx >> 8) & 0xff) + 1;
				tscan->dom_shifts[TOPO_SMT_DOMAIN] = get_count_order(nthreads);
				tscan->dom_ncpus[TOPO_SMT_DOMAIN] = nthreads;
			}
		}
		tscan->amd_nodes_per_pkg = ((ecx >> 8) & 7) + 1;
		tscan->amd_node_id = ecx & 0xff;
		if (c->x86_vendor == X86_VENDOR_AMD) {
			if (c->x86 == 0x15)
				c->topo.cu_id = ebx & 0xff;
			/* Not built yet: the cache code's AMD last-level-cache identifier; the node stands in. */
			c->topo.llc_id = tscan->amd_node_id;
		} else {
			if (!boot_cpu_has(X86_FEATURE_HYPERVISOR) && c->x86_model <= 3)
				topology_set_dom(tscan, TOPO_CORE_DOMAIN, 6, tscan->dom_ncpus[TOPO_CORE_DOMAIN]);
			/* Not built yet: the cache code's Hygon last-level-cache identifier; the node stands in. */
			c->topo.llc_id = tscan->amd_node_id;
		}
	} else if (boot_cpu_has(X86_FEATURE_NODEID_MSR)) {
		u64 v = 0;
		rdmsrl_safe(0xc001100c, &v);
		tscan->amd_node_id = v & 7;
		tscan->amd_nodes_per_pkg = ((v >> 3) & 7) + 1;
		c->topo.llc_id = tscan->amd_node_id;
	}
llc:
	if (c->topo.llc_id == TOPO_INVALID_APIC_ID)
		c->topo.llc_id = c->topo.initial_apicid >> tscan->dom_shifts[TOPO_CORE_DOMAIN];
	if (tscan->amd_nodes_per_pkg > 1)
		set_cpu_cap(c, X86_FEATURE_AMD_DCM);
}

static void parse_topology(struct topo_scan *tscan, bool early)
{
	struct cpuinfo_x86 *c = tscan->c;
	c->topo = {};
	c->topo.cu_id = 0xff;
	c->topo.llc_id = TOPO_INVALID_APIC_ID;
	c->topo.l2c_id = TOPO_INVALID_APIC_ID;
	for (int d = 0; d < TOPO_MAX_DOMAIN; d++) {
		tscan->dom_shifts[d] = 0;
		tscan->dom_ncpus[d] = 1;
	}
	if (c->cpuid_level < 1)
		return;
	u32 ebx = cpuid_reg(1, CPUID_EBX);
	c->topo.initial_apicid = ebx >> 24;
	c->topo.apicid = early ? c->topo.initial_apicid : read_apic_id();
	tscan->ebx1_nproc_shift = count_order_or_max((ebx >> 16) & 0xff);
	switch (c->x86_vendor) {
	case X86_VENDOR_AMD:
	case X86_VENDOR_HYGON:
		cpu_parse_topology_amd(tscan);
		break;
	case X86_VENDOR_INTEL:
		if (!cpu_parse_topology_ext(tscan))
			parse_legacy(tscan);
		break;
	case X86_VENDOR_CENTAUR:
	case X86_VENDOR_ZHAOXIN:
		parse_legacy(tscan);
		break;
	default:
		break;
	}
}

static void topo_set_ids(struct topo_scan *tscan, bool early)
{
	struct cpuinfo_x86 *c = tscan->c;
	const unsigned int *s = x86_topo_system.dom_shifts;
	u32 apicid = c->topo.apicid;
	c->topo.pkg_id = apicid >> s[TOPO_DIEGRP_DOMAIN];
	c->topo.die_id = apicid >> s[TOPO_TILE_DOMAIN];
	if (!early) {
		c->topo.logical_pkg_id = topology_get_logical_id(apicid, TOPO_PKG_DOMAIN);
		c->topo.logical_die_id = topology_get_logical_id(apicid, TOPO_DIE_DOMAIN);
	}
	c->topo.core_id = (apicid & ((1U << s[TOPO_PKG_DOMAIN]) - 1)) >> s[TOPO_SMT_DOMAIN];
	c->topo.amd_node_id = tscan->amd_node_id;
	if (c->x86_vendor == X86_VENDOR_AMD && c->x86 < 0x17 && tscan->amd_nodes_per_pkg > 1) {
		unsigned int per_node = tscan->dom_ncpus[TOPO_CORE_DOMAIN] / tscan->amd_nodes_per_pkg;
		if (per_node)
			c->topo.core_id %= per_node;
	}
}

/* The boot CPU's parse becomes the template every other CPU is checked against. */
extern "C" void cpu_init_topology(struct cpuinfo_x86 *c)
{
	struct topo_scan tscan = {};
	tscan.c = c;
	parse_topology(&tscan, true);
	for (int d = 0; d < TOPO_MAX_DOMAIN; d++) {
		x86_topo_system.dom_shifts[d] = tscan.dom_shifts[d];
		x86_topo_system.dom_size[d] = 1U << (tscan.dom_shifts[d] - (d ? tscan.dom_shifts[d - 1] : 0));
	}
	topo_set_ids(&tscan, true);
	__amd_nodes_per_pkg = tscan.amd_nodes_per_pkg;
}

extern "C" void cpu_parse_topology(struct cpuinfo_x86 *c)
{
	unsigned int cpu = c->cpu_index;
	struct topo_scan tscan = {};
	tscan.c = c;
	parse_topology(&tscan, false);
	if (c->topo.initial_apicid != c->topo.apicid)
		pr_err("[Firmware Bug]: CPU%4u: APIC ID mismatch. CPUID: 0x%04x APIC: 0x%04x\n", cpu,
		       c->topo.initial_apicid, c->topo.apicid);
	if (c->topo.apicid != cpuid_to_apicid[cpu])
		pr_err("[Firmware Bug]: CPU%4u: APIC ID mismatch. Firmware: 0x%04x APIC: 0x%04x\n", cpu,
		       cpuid_to_apicid[cpu], c->topo.apicid);
	for (unsigned int d = 0; d < TOPO_MAX_DOMAIN; d++)
		if (tscan.dom_shifts[d] != x86_topo_system.dom_shifts[d])
			pr_err("[Firmware Bug]: CPU%d: Topology domain %u shift %u != %u\n", cpu, d,
			       tscan.dom_shifts[d], x86_topo_system.dom_shifts[d]);
	topo_set_ids(&tscan, false);
}
