// Host stand-in for the per-CPU base: one CPU whose offset is 0, so a per-CPU pointer is
// that CPU's copy; the CPU masks hold CPU 0 (a test may add more).
#include <zorvo/cpumask.h>
#include <zorvo/percpu-defs.h>

__attribute__((weak)) unsigned long __per_cpu_offset[NR_CPUS];
__attribute__((weak)) bool percpu_has_cmpxchg16b = true;
__attribute__((weak)) unsigned int nr_cpu_ids = 1;
__attribute__((weak)) struct cpumask __cpu_possible_mask = { { 1UL } };
__attribute__((weak)) struct cpumask __cpu_present_mask = { { 1UL } };
__attribute__((weak)) struct cpumask __cpu_online_mask = { { 1UL } };
__attribute__((weak)) struct cpumask __cpu_active_mask = { { 1UL } };
__attribute__((weak)) unsigned int __num_online_cpus = 1;

// The CPU-mask weight for tests that do not link lib/bitmap.cpp.
extern "C" __attribute__((weak)) unsigned int __bitmap_weight(const unsigned long *bitmap, unsigned int nbits)
{
	unsigned int w = 0;
	for (unsigned int i = 0; i < nbits; i++)
		w += (bitmap[i / 64] >> (i % 64)) & 1;
	return w;
}
