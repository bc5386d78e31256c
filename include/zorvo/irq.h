/* Interrupt descriptors. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void early_irq_init(void);
__END_C
