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

// The single-CPU masks behind cpumask_of(), for tests that do not link kernel/cpu.cpp.
#define HOST_CPU_BIT_ROW(n) { 1UL << (n) }
#define HOST_CPU_BIT_ROWS_4(n) HOST_CPU_BIT_ROW(n), HOST_CPU_BIT_ROW(n + 1), HOST_CPU_BIT_ROW(n + 2), HOST_CPU_BIT_ROW(n + 3)
#define HOST_CPU_BIT_ROWS_16(n) HOST_CPU_BIT_ROWS_4(n), HOST_CPU_BIT_ROWS_4(n + 4), HOST_CPU_BIT_ROWS_4(n + 8), HOST_CPU_BIT_ROWS_4(n + 12)
extern "C" __attribute__((weak)) const unsigned long cpu_bit_bitmap[BITS_PER_LONG + 1][BITS_TO_LONGS(NR_CPUS)] = {
	{}, HOST_CPU_BIT_ROWS_16(0), HOST_CPU_BIT_ROWS_16(16), HOST_CPU_BIT_ROWS_16(32), HOST_CPU_BIT_ROWS_16(48),
};

// The CPU-mask weight for tests that do not link lib/bitmap.cpp.
extern "C" __attribute__((weak)) unsigned int __bitmap_weight(const unsigned long *bitmap, unsigned int nbits)
{
	unsigned int w = 0;
	for (unsigned int i = 0; i < nbits; i++)
		w += (bitmap[i / 64] >> (i % 64)) & 1;
	return w;
}

// ---- Host threads posing as CPUs -------------------------------------------------------------
#include <asm/current.h>
#include <cstring>
#include <vector>
#include "fake_percpu.h"

__thread unsigned int zorvo_host_cpu;
// The per-CPU hot block, for host programs that do not link the processor set-up code.
__attribute__((weak)) DEFINE_PER_CPU_ALIGNED(struct pcpu_hot, pcpu_hot);

static std::vector<char *> fake_percpu_copies;

// The section holds instrumented globals with poisoned gaps between them: copy it byte by byte
// without the address checker.
__attribute__((no_sanitize("address"))) static void fake_percpu_copy(char *dst, const char *src, size_t n)
{
	for (size_t i = 0; i < n; i++)
		dst[i] = ((const volatile char *)src)[i];
}

void fake_percpu_setup(unsigned int ncpus)
{
	fake_percpu_reset();
	size_t size = (size_t)(__stop_zorvo_host_percpu - __start_zorvo_host_percpu);
	for (unsigned int cpu = 1; cpu < ncpus && cpu < NR_CPUS; cpu++) {
		char *copy = static_cast<char *>(aligned_alloc(4096, (size + 4095) & ~4095UL));
		fake_percpu_copy(copy, __start_zorvo_host_percpu, size);
		fake_percpu_copies.push_back(copy);
		__per_cpu_offset[cpu] = (unsigned long)copy - (unsigned long)__start_zorvo_host_percpu;
	}
}

void fake_percpu_reset()
{
	for (char *copy : fake_percpu_copies)
		free(copy);
	fake_percpu_copies.clear();
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		__per_cpu_offset[cpu] = 0;
	zorvo_host_cpu = 0;
}

void fake_percpu_become(unsigned int cpu) { zorvo_host_cpu = cpu; }
