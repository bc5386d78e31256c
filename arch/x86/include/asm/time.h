/* The architecture's clock set-up. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void time_init(void);
__END_C
