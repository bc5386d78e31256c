/* The architecture's interrupt set-up. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void init_IRQ(void);
/* The native interrupt-controller set-up (x86_init.irqs.intr_init) and the legacy lines. */
void native_init_IRQ(void);
void init_ISA_irqs(void);
__END_C
