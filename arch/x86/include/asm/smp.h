/* The running CPU's number, as this architecture keeps it. */
#pragma once
#include <zorvo/percpu-defs.h>

#ifdef ZORVO_HOST
/* The CPU the calling host thread poses as (see the host block of asm/percpu.h). */
#include <asm/percpu.h>
#define raw_smp_processor_id() (zorvo_host_cpu)
#else
#include <asm/current.h>
/* The caller must not move to another CPU while it uses the value. */
#define raw_smp_processor_id() ((unsigned int)this_cpu_read(pcpu_hot.cpu_number))
#endif
