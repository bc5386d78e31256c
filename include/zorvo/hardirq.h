/*
 * The bracket around every hard interrupt: irq_enter/irq_exit (with the context-tracking calls)
 * and irq_enter_rcu/irq_exit_rcu (without). Entry adds one hard-interrupt level to the preemption
 * counter; exit removes it and, back outside any interrupt context, runs pending softirqs.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/preempt.h>

__BEGIN_C
void irq_enter(void);
void irq_enter_rcu(void);
void irq_exit(void);
void irq_exit_rcu(void);
__END_C

/* Hard-interrupt nesting without the softirq run of irq_exit (for code that must not run them). */
static __always_inline void __irq_enter_raw(void) { __preempt_count_add((int)HARDIRQ_OFFSET); }
static __always_inline void __irq_exit_raw(void) { __preempt_count_sub((int)HARDIRQ_OFFSET); }
