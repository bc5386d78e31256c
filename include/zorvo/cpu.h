/* CPU bring-up and hot-plug state. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void boot_cpu_init(void);
void setup_nr_cpu_ids(void);
void boot_cpu_hotplug_init(void);
void arch_cpu_finalize_init(void);
__END_C

/* Not built yet: CPU hot-plug; with no CPU coming or going, the read lock has nothing to hold off. */
static inline void cpus_read_lock(void) {}
static inline void cpus_read_unlock(void) {}
