/* The x86 legacy timer: whether the PIT is needed and its set-up as the boot tick. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
/* Registers the PIT as the global clock-event device unless a better timer makes it useless;
 * true when it did. */
bool pit_timer_init(void);
__END_C
