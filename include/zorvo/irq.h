/* Interrupt descriptors. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void early_irq_init(void);
__END_C

/* Not built yet: the /proc/irq files; there is no /proc. */
static inline void init_irq_proc(void) {}
