// The CPUs' cache descriptions, one record per CPU.
#include <zorvo/cacheinfo.h>
#include <zorvo/percpu.h>

static DEFINE_PER_CPU(struct cpu_cacheinfo, ci_cpu_cacheinfo);

/*
 * Not built yet: cache detection and its sysfs tree; no CPU's caches are described, so every
 * record stays empty and every data slice 0 (unknown).
 */
extern "C" struct cpu_cacheinfo *get_cpu_cacheinfo(unsigned int cpu)
{
	return &per_cpu(ci_cpu_cacheinfo, cpu);
}
