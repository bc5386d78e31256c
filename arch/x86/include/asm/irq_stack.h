/*
 * The per-CPU hard-interrupt stack. Interrupts that arrive while the kernel runs on a task stack
 * move to it, so a deep handler chain cannot overflow a task's small stack. The stack's top word
 * holds the interrupted stack pointer while it is in use: the unwinder follows it back.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/types.h>
#include <asm/current.h>
#include <asm/traps.h>

#define IRQ_STACK_SIZE (4 * 4096)

__BEGIN_C
/*
 * Runs func(arg) with the stack pointer at top, after storing the current stack pointer in the
 * word at top (arch/x86/entry/entry_64.S).
 */
void call_on_stack(void *top, void (*func)(void *), void *arg);
__END_C

/* The interrupt stack may be taken: the kernel was interrupted on another stack, and it exists. */
static __always_inline bool irq_stack_usable(const struct pt_regs *regs)
{
	return !user_mode(regs) && !raw_cpu_read(pcpu_hot.hardirq_stack_inuse) &&
	       raw_cpu_read(pcpu_hot.hardirq_stack_ptr);
}

/* func(arg) on this CPU's interrupt stack; the caller has checked irq_stack_usable. */
static __always_inline void call_on_irqstack(void (*func)(void *), void *arg)
{
	raw_cpu_write(pcpu_hot.hardirq_stack_inuse, true);
	call_on_stack(raw_cpu_read(pcpu_hot.hardirq_stack_ptr), func, arg);
	raw_cpu_write(pcpu_hot.hardirq_stack_inuse, false);
}

/* func(arg) on the interrupt stack when it may be taken, else on the current stack. */
static __always_inline void call_on_irqstack_cond(const struct pt_regs *regs, void (*func)(void *), void *arg)
{
	if (irq_stack_usable(regs))
		call_on_irqstack(func, arg);
	else
		func(arg);
}
