/* Per-CPU event counts read by the statistics files. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/interrupt.h>

struct kernel_stat {
	unsigned int softirqs[NR_SOFTIRQS]; /* runs of each softirq vector on this CPU */
	unsigned long irqs_sum;             /* interrupt events handled on this CPU */
};

__BEGIN_C
DECLARE_PER_CPU(struct kernel_stat, kstat);
__END_C

static inline void kstat_incr_softirqs_this_cpu(unsigned int irq) { raw_cpu_inc(kstat.softirqs[irq]); }
