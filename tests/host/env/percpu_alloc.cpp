// Host stand-in for dynamic per-CPU allocation: objects are carved from an arena inside the static
// per-CPU section, so per_cpu_ptr() reaches each simulated CPU's copy once fake_percpu_setup() has
// laid the copies out (call it before allocating). Freed space is not reused.
#include <string.h>
#include <zorvo/cpumask.h>
#include <zorvo/percpu.h>

static DEFINE_PER_CPU(char[64 * 1024], host_percpu_arena) __aligned(64);
static size_t host_percpu_used;

extern "C" __attribute__((weak)) void __percpu *pcpu_alloc_noprof(size_t size, size_t align, bool reserved, gfp_t gfp)
{
	(void)reserved;
	(void)gfp;
	if (align < 8)
		align = 8;
	size_t start = (host_percpu_used + align - 1) & ~(align - 1);
	if (start + size > sizeof(host_percpu_arena))
		return NULL;
	host_percpu_used = start + size;
	void *p = &host_percpu_arena[start];
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpu == 0 || per_cpu_offset(cpu))
			memset(per_cpu_ptr(p, cpu), 0, size);
	return p;
}

extern "C" __attribute__((weak)) void free_percpu(void __percpu *ptr) { (void)ptr; }
