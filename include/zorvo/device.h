/* The driver core: devices, drivers and the buses that match them. */
#pragma once
#include <zorvo/compiler.h>

/* Not built yet: the driver core; no bus, device or driver exists to register. */
static inline void driver_init(void) {}
