/* The architecture side of irq_work: the self-interrupt on vector IRQ_WORK_VECTOR. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct pt_regs;

__BEGIN_C
/* Raise the irq_work interrupt on this CPU (nothing without a local APIC). */
void arch_irq_work_raise(void);
/* Whether this CPU can interrupt itself; otherwise queued work waits for the tick. */
bool arch_irq_work_has_interrupt(void);
/* Body of the irq_work system vector. */
void __sysvec_irq_work(struct pt_regs *regs);
__END_C
