/* Asynchronous boot work: functions run beside start-up, waited for before boot memory goes. */
#pragma once
#include <zorvo/compiler.h>

/* Not built yet: asynchronous function calls; no boot work runs beside start-up, so there is
 * nothing to set up and nothing to wait for. */
static inline void async_init(void) {}
static inline void async_synchronize_full(void) {}
