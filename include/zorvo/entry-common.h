/* The common entry and exit work of exceptions and interrupts. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct pt_regs;

/* What an entry function hands to the matching exit function. */
typedef struct irqentry_state {
	union {
		bool exit_rcu;
		bool lockdep;
	};
} irqentry_state_t;

__BEGIN_C
irqentry_state_t irqentry_enter(struct pt_regs *regs);
void irqentry_exit(struct pt_regs *regs, irqentry_state_t state);
void irqentry_enter_from_user_mode(struct pt_regs *regs);
void irqentry_exit_to_user_mode(struct pt_regs *regs);
irqentry_state_t irqentry_nmi_enter(struct pt_regs *regs);
void irqentry_nmi_exit(struct pt_regs *regs, irqentry_state_t irq_state);
/* Preempts the interrupted kernel code when a reschedule is due and nothing forbids it. */
void raw_irqentry_exit_cond_resched(void);
__END_C
