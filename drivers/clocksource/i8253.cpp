// The 8253/8254 programmable interval timer's channel 0 as the clock-event device "pit":
// periodic at the tick rate, or one-shot, mainly for the boot tick and as a broadcast timer.
#include <zorvo/init.h>
#include <zorvo/clockchips.h>
#include <zorvo/cpumask.h>
#include <zorvo/i8253.h>
#include <zorvo/smp.h>
#include <zorvo/spinlock.h>
#include <asm/io.h>

/* Fields of the clock-event record not named below start at zero. */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

DEFINE_RAW_SPINLOCK(i8253_lock);

// Loading a count after mode 0 also stops the interrupts of some emulated PITs, which keep
// firing in mode 0 otherwise.
extern "C" void clockevent_i8253_disable(void)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&i8253_lock, flags);
	outb_p(0x30, PIT_MODE);
	outb_p(0, PIT_CH0);
	outb_p(0, PIT_CH0);
	outb_p(0x30, PIT_MODE);
	raw_spin_unlock_irqrestore(&i8253_lock, flags);
}

static int pit_shutdown(struct clock_event_device *evt)
{
	if (!clockevent_state_oneshot(evt) && !clockevent_state_periodic(evt))
		return 0;
	clockevent_i8253_disable();
	return 0;
}

static int pit_set_oneshot(struct clock_event_device *evt)
{
	(void)evt;
	raw_spin_lock(&i8253_lock);
	// Channel 0, low then high byte, mode 4 (software-triggered strobe), binary.
	outb_p(0x38, PIT_MODE);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

static int pit_set_periodic(struct clock_event_device *evt)
{
	(void)evt;
	raw_spin_lock(&i8253_lock);
	// Channel 0, low then high byte, mode 2 (rate generator), binary.
	outb_p(0x34, PIT_MODE);
	outb_p(PIT_LATCH & 0xff, PIT_CH0);
	outb_p(PIT_LATCH >> 8, PIT_CH0);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

static int pit_next_event(unsigned long delta, struct clock_event_device *evt)
{
	(void)evt;
	raw_spin_lock(&i8253_lock);
	outb_p((u8)(delta & 0xff), PIT_CH0);
	outb_p((u8)((delta >> 8) & 0xff), PIT_CH0);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

struct clock_event_device i8253_clockevent = {
	.features = CLOCK_EVT_FEAT_PERIODIC,
	.set_state_periodic = pit_set_periodic,
	.set_state_shutdown = pit_shutdown,
	.name = "pit",
};

extern "C" void __init clockevent_i8253_init(bool oneshot)
{
	if (oneshot) {
		i8253_clockevent.features |= CLOCK_EVT_FEAT_ONESHOT;
		i8253_clockevent.set_state_oneshot = pit_set_oneshot;
		i8253_clockevent.set_next_event = pit_next_event;
	}
	i8253_clockevent.cpumask = cpumask_of(smp_processor_id());
	clockevents_config_and_register(&i8253_clockevent, PIT_TICK_RATE, 0xf, 0x7fff);
}
