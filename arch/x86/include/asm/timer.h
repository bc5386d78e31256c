/* The x86 legacy timer: whether the PIT is needed and its set-up as the boot tick. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct clock_event_device;

__BEGIN_C
/* The boot-time timer whose interrupt 0 the legacy timer handler forwards (HPET channel 0 or PIT). */
extern struct clock_event_device *global_clock_event;

/* Registers the PIT as the global clock-event device unless a better timer makes it useless;
 * true when it did. */
bool pit_timer_init(void);
__END_C
