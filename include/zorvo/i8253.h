/* The 8253/8254 programmable interval timer: its ports, rate and the "pit" clock-event device. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/jiffies.h>
#include <zorvo/spinlock_types.h>

/* Input clock of the counters, in Hz. */
#define PIT_TICK_RATE 1193182UL
/* Channel 0's reload value for one tick of the 100 Hz clock, rounded to nearest. */
#define PIT_LATCH ((PIT_TICK_RATE + HZ / 2) / HZ)
static_assert(PIT_LATCH == 0x2e9c, "the tick latch of the 100 Hz clock");

#define PIT_CH0 0x40
#define PIT_CH2 0x42
#define PIT_MODE 0x43
/* Port B of the keyboard controller: channel 2's gate (bit 0), speaker (bit 1), output (bit 5). */
#define PIT_PORT_B 0x61

struct clock_event_device;

__BEGIN_C
/* Serialises every multi-byte sequence on the PIT ports. */
extern raw_spinlock_t i8253_lock;
extern struct clock_event_device i8253_clockevent;

void clockevent_i8253_init(bool oneshot);
void clockevent_i8253_disable(void);
__END_C
