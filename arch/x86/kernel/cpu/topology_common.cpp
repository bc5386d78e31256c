// Processor topology: package, die, core and thread identifiers of each CPU.
#include "cpu.h"

static void topo_reset(struct cpuinfo_x86 *c)
{
	c->topo = {};
	c->topo.cu_id = 0xff;
	c->topo.llc_id = 0xffff;
	c->topo.l2c_id = 0xffff;
	if (c->cpuid_level >= 1) {
		u32 ebx = cpuid_reg(1, CPUID_EBX);
		c->topo.initial_apicid = ebx >> 24;
		c->topo.apicid = c->topo.initial_apicid;
	}
}

// Not built yet: topology enumeration from the CPUID topology leaves; every CPU is a package of one.
extern "C" void cpu_init_topology(struct cpuinfo_x86 *c)
{
	topo_reset(c);
}

// Not built yet: topology enumeration from the CPUID topology leaves; every CPU is a package of one.
extern "C" void cpu_parse_topology(struct cpuinfo_x86 *c)
{
	topo_reset(c);
}
