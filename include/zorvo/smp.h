/* The running CPU's number. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/cpumask.h>

#ifndef ZORVO_HOST
#include <asm/current.h>
/* The caller must not move to another CPU while it uses the value. */
#define raw_smp_processor_id() ((unsigned int)this_cpu_read(pcpu_hot.cpu_number))
#else
#define raw_smp_processor_id() 0U
#endif
#define smp_processor_id() raw_smp_processor_id()

__BEGIN_C
void smp_prepare_boot_cpu(void);
void call_function_init(void);
__END_C
