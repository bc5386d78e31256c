/*
 * The preemption counter lives in the per-CPU hot block, so reading or changing it is one
 * instruction on the running CPU's copy.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/percpu-defs.h>
#include <asm/current.h>

/* The top bit is kept apart from the counts (it records a pending reschedule, inverted). */
#define PREEMPT_NEED_RESCHED 0x80000000U

static __always_inline int preempt_count(void)
{
	return (int)((unsigned int)raw_cpu_read(pcpu_hot.preempt_count) & ~PREEMPT_NEED_RESCHED);
}

static __always_inline void __preempt_count_add(int val) { raw_cpu_add(pcpu_hot.preempt_count, val); }
static __always_inline void __preempt_count_sub(int val) { raw_cpu_sub(pcpu_hot.preempt_count, val); }
