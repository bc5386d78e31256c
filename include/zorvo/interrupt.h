/* Softirqs and tasklets. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>
#include <asm/current.h>

/* Softirq vectors pending on this CPU (bit n: vector n must run). */
#define local_softirq_pending() (raw_cpu_read(pcpu_hot.softirq_pending))

__BEGIN_C
void softirq_init(void);
void do_softirq(void);
__END_C
