/* The running CPU's number. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/cpumask.h>
#include <asm/smp.h>

#define smp_processor_id() raw_smp_processor_id()

__BEGIN_C
void smp_prepare_boot_cpu(void);
/* Prepares the boot CPU's per-CPU services before the other CPUs are started. */
void smp_prepare_cpus(unsigned int max_cpus);
void call_function_init(void);
__END_C

/* Not built yet: bringing up the other CPUs; only the boot CPU ever runs. */
#define setup_max_cpus 1u
static inline void smp_init(void) {}
