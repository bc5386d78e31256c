/* The interrupt number space. */
#pragma once
#include <zorvo/compiler.h>

/* The compile-time size of the number space; nr_irqs may only grow from there. */
#ifndef NR_IRQS
#define NR_IRQS 33024
#endif

/* The number that stands for an interrupt not connected to anything. */
#define IRQ_NOTCONNECTED (1U << 31)

__BEGIN_C
/* Exclusive upper bound of interrupt numbers; raised by the architecture and by allocations, never
 * lowered. Written under the sparse-IRQ mutex. */
extern int nr_irqs;

struct irq_desc;
struct irq_desc *irq_to_desc(unsigned int irq);
unsigned int irq_get_next_irq(unsigned int offset);
__END_C

#define for_each_irq_desc(irq, desc)                                                                  \
	for ((irq) = 0, (desc) = irq_to_desc(irq); (irq) < (unsigned int)nr_irqs;                     \
	     (irq)++, (desc) = irq_to_desc(irq))                                                        \
		if (!(desc))                                                                          \
			;                                                                             \
		else

#define for_each_active_irq(irq)                                                                      \
	for ((irq) = irq_get_next_irq(0); (irq) < (unsigned int)nr_irqs; (irq) = irq_get_next_irq((irq) + 1))

#define for_each_irq_nr(irq) for ((irq) = 0; (irq) < (unsigned int)nr_irqs; (irq)++)
