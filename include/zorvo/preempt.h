/* The preemption counter and the execution context it records (task, softirq, hard irq, NMI). */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/preempt.h>

/*
 * Fields of the counter:
 *   bits 0-7    preemption-disable depth
 *   bits 8-15   softirq: 0x100 while softirqs are being served, 0x200 per bottom-half disable
 *   bits 16-19  hard-interrupt nesting
 *   bits 20-23  NMI nesting
 */
#define PREEMPT_MASK 0x000000ffU
#define SOFTIRQ_MASK 0x0000ff00U
#define HARDIRQ_MASK 0x000f0000U
#define NMI_MASK 0x00f00000U

#define PREEMPT_OFFSET 0x1U
#define SOFTIRQ_OFFSET 0x100U
#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET)
#define HARDIRQ_OFFSET 0x10000U
#define NMI_OFFSET 0x100000U

/* Spinning locks leave the counter alone; only their bottom-half forms change it. */
#define SOFTIRQ_LOCK_OFFSET SOFTIRQ_DISABLE_OFFSET

#define nmi_count() ((unsigned int)preempt_count() & NMI_MASK)
#define hardirq_count() ((unsigned int)preempt_count() & HARDIRQ_MASK)
#define softirq_count() ((unsigned int)preempt_count() & SOFTIRQ_MASK)
#define irq_count() ((unsigned int)preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK))

/*
 * Not built yet: interrupt-context accounting at interrupt entry (hard-irq and NMI levels) and
 * softirq serving; only bottom-half disabling adds to the counter today, so in_nmi, in_hardirq
 * and in_serving_softirq read parts that stay zero.
 */
static inline bool in_nmi(void) { return nmi_count() != 0; }
static inline bool in_hardirq(void) { return hardirq_count() != 0; }
static inline bool in_serving_softirq(void) { return (softirq_count() & SOFTIRQ_OFFSET) != 0; }
/* Softirq context, or bottom halves disabled. */
static inline bool in_softirq(void) { return softirq_count() != 0; }
/* Any interrupt context, including sections with bottom halves disabled. */
static inline bool in_interrupt(void) { return irq_count() != 0; }
static inline bool in_task(void)
{
	return !((unsigned int)preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET));
}
