// Host stand-in for the per-CPU event counts, for tests that do not link the softirq code.
#include <zorvo/kernel_stat.h>

__attribute__((weak)) DEFINE_PER_CPU(struct kernel_stat, kstat);
