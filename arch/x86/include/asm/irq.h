/* The architecture's interrupt set-up and the per-CPU register frame of the running interrupt. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>
#include <asm/irq_vectors.h>

struct pt_regs;
struct seq_file;

/* Each CPU's interrupt stack: four pages backed by irq_stack_backing_store. */
#define IRQ_STACK_SIZE (4 * 4096)

__BEGIN_C
void init_IRQ(void);
/* The native interrupt-controller set-up (x86_init.irqs.intr_init) and the legacy lines. */
void native_init_IRQ(void);
void init_ISA_irqs(void);

DECLARE_PER_CPU(struct pt_regs *, __irq_regs);

int arch_show_interrupts(struct seq_file *p, int prec);
__END_C

static inline struct pt_regs *get_irq_regs(void)
{
	return this_cpu_read(__irq_regs);
}

static inline struct pt_regs *set_irq_regs(struct pt_regs *new_regs)
{
	struct pt_regs *old_regs = get_irq_regs();

	this_cpu_write(__irq_regs, new_regs);
	return old_regs;
}
