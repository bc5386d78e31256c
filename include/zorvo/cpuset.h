/* CPU sets. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void cpuset_init(void);
__END_C

/* Not built yet: cpusets; every task may use every CPU and memory node. */
static inline void cpuset_init_smp(void) {}
