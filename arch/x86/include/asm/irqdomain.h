/* The x86 vector domain: the innermost domain of every interrupt hierarchy on x86. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/irqdomain.h>

struct irq_matrix;

__BEGIN_C
extern struct irq_domain *apic_vector_domain;
extern struct irq_matrix *x86_vector_matrix;

bool x86_fwspec_is_ioapic(struct irq_fwspec *fwspec);
bool x86_fwspec_is_hpet(struct irq_fwspec *fwspec);

int arch_early_irq_init(void);
__END_C
