/* The preemption counter and the execution context it records (task, softirq, hard irq, NMI). */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/*
 * Not built yet: interrupt-context accounting (the counter's NMI, hard-irq and softirq parts);
 * nothing runs in interrupt context yet, so every caller counts as task context.
 */
static inline bool in_nmi(void) { return false; }
static inline bool in_hardirq(void) { return false; }
static inline bool in_serving_softirq(void) { return false; }
static inline bool in_interrupt(void) { return false; }
static inline bool in_task(void) { return true; }
