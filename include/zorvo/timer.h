/* The timer wheel. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void init_timers(void);
__END_C
