// Host stand-in for the CPUs' cache descriptions: one empty record per CPU, which a test may fill.
#include <zorvo/cacheinfo.h>
#include <zorvo/percpu-defs.h>

static struct cpu_cacheinfo host_cpu_cacheinfo[NR_CPUS];

extern "C" __attribute__((weak)) struct cpu_cacheinfo *get_cpu_cacheinfo(unsigned int cpu)
{
	return &host_cpu_cacheinfo[cpu];
}
