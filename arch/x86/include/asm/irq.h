/* The architecture's interrupt set-up. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void init_IRQ(void);
__END_C
