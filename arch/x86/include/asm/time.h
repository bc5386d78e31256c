/* The architecture's clock set-up: the legacy timer interrupt and the late time set-up. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void time_init(void);
void x86_late_time_init(void);
/* Native timer_init of x86_init: HPET, else the PIT; then the legacy timer interrupt. */
void hpet_time_init(void);
/* Request interrupt 0 for the legacy timer ("timer"). */
void setup_default_timer_irq(void);
/* The i8259A syscore registration (initcall). */
int i8259A_init_ops(void);
__END_C
