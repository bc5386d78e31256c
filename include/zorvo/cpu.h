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

/* Holds CPU hot-plug off; readers are almost free, a hot-plug operation is the writer. */
__BEGIN_C
void cpus_read_lock(void);
void cpus_read_unlock(void);
__END_C
