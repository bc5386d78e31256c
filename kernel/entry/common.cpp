// Entry and exit work shared by exceptions and interrupts.
#include <zorvo/bug.h>
#include <zorvo/entry-common.h>
#include <zorvo/preempt.h>
#include <zorvo/sched.h>
#include <asm/irqflags.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

/*
 * Not built yet: context tracking and RCU's watching state (an interrupt of the idle task would
 * tell RCU the CPU is busy again, exit_rcu). Nothing tracks the idle task's quiescence, so every
 * entry reports that there is nothing to undo.
 */
extern "C" irqentry_state_t irqentry_enter(struct pt_regs *regs)
{
	irqentry_state_t state = {};

	if (user_mode(regs)) {
		irqentry_enter_from_user_mode(regs);
		return state;
	}
	return state;
}

/*
 * Kernel code is never preempted: an interrupt only marks the task for rescheduling, and the task
 * gives the CPU away at its next preemption point. The one caller is an upcall that may switch
 * on its way out (a paravirtual event channel).
 */
extern "C" void raw_irqentry_exit_cond_resched(void)
{
	if (!preempt_count() && need_resched())
		preempt_schedule_irq();
}

/* Returning to the kernel does nothing more: there is no preemption on the way back. */
extern "C" void irqentry_exit(struct pt_regs *regs, irqentry_state_t state)
{
	(void)state;
	if (user_mode(regs))
		irqentry_exit_to_user_mode(regs);
}

// Not built yet: context tracking of user mode; only kernel threads run.
extern "C" void irqentry_enter_from_user_mode(struct pt_regs *)
{
}

// Not built yet: the exit-to-user work loop (signals, resume notifications, rescheduling).
extern "C" void irqentry_exit_to_user_mode(struct pt_regs *)
{
}

/*
 * NMI-like entries (NMI, #DF, #MC, kernel #DB and #BP) count one NMI and one hard-interrupt
 * level, so that in_nmi() and in_hardirq() hold in their handlers.
 */
extern "C" irqentry_state_t irqentry_nmi_enter(struct pt_regs *)
{
	irqentry_state_t state = {};

	BUG_ON(nmi_count() == NMI_MASK);
	__preempt_count_add((int)(NMI_OFFSET + HARDIRQ_OFFSET));
	// Not built yet: context tracking's NMI entry (ct_nmi_enter).
	return state;
}

extern "C" void irqentry_nmi_exit(struct pt_regs *, irqentry_state_t)
{
	// Not built yet: context tracking's NMI exit (ct_nmi_exit).
	BUG_ON(!in_nmi());
	__preempt_count_sub((int)(NMI_OFFSET + HARDIRQ_OFFSET));
}
