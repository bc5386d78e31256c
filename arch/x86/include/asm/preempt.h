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
/* No nesting and no reschedule pending: the value of an idle CPU after its set-up. */
#define PREEMPT_ENABLED PREEMPT_NEED_RESCHED

static __always_inline int preempt_count(void)
{
	return (int)((unsigned int)raw_cpu_read(pcpu_hot.preempt_count) & ~PREEMPT_NEED_RESCHED);
}

/* The whole word, the inverted need-resched bit included. */
static __always_inline unsigned int preempt_count_raw(void)
{
	return (unsigned int)raw_cpu_read(pcpu_hot.preempt_count);
}

static __always_inline void preempt_count_set(unsigned int pc)
{
	raw_cpu_write(pcpu_hot.preempt_count, (int)pc);
}

static __always_inline void __preempt_count_add(int val) { raw_cpu_add(pcpu_hot.preempt_count, val); }
static __always_inline void __preempt_count_sub(int val) { raw_cpu_sub(pcpu_hot.preempt_count, val); }

/* The running task needs rescheduling: clear the inverted bit. */
static __always_inline void set_preempt_need_resched(void)
{
	preempt_count_set(preempt_count_raw() & ~PREEMPT_NEED_RESCHED);
}
static __always_inline void clear_preempt_need_resched(void)
{
	preempt_count_set(preempt_count_raw() | PREEMPT_NEED_RESCHED);
}
static __always_inline bool test_preempt_need_resched(void)
{
	return !(preempt_count_raw() & PREEMPT_NEED_RESCHED);
}
