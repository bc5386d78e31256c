/* High-resolution timers. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void hrtimers_init(void);
__END_C
