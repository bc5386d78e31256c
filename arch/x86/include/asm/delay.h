/* The x86 choice of busy-wait back end: instruction loop, time-stamp counter, or halting wait. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
/* Called when the TSC becomes the scheduler clock; keeps a halting back end already chosen. */
void use_tsc_delay(void);
/* Called when the processor has the user-wait instructions (TPAUSE). */
void use_tpause_delay(void);
/* Called by AMD and Hygon processor set-up (MONITORX/MWAITX). */
void use_mwaitx_delay(void);
__END_C
