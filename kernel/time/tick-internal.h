/* What the clock-event, tick and timekeeping files share among themselves. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu.h>
#include <zorvo/spinlock.h>
#include <zorvo/seqlock.h>
#include <zorvo/tick.h>
#include <zorvo/clockchips.h>
#include <zorvo/jiffies.h>

__BEGIN_C
DECLARE_PER_CPU(struct tick_device, tick_cpu_device);

/* The CPU that advances jiffies and wall time, or TICK_DO_TIMER_BOOT / TICK_DO_TIMER_NONE. */
extern int tick_timekeeper_cpu;
/* The time of the next periodic tick; protected by jiffies_update_lock, read under jiffies_update_seq. */
extern ktime_t next_tick_time;
extern raw_spinlock_t jiffies_update_lock;
extern seqcount_t jiffies_update_seq;

/* The clock-event lock: guards the device and released lists. */
extern raw_spinlock_t clockevents_lock;

void tick_periodic(int cpu);
bool tick_check_percpu(struct clock_event_device *curdev, struct clock_event_device *newdev, int cpu);
bool tick_check_preferred(struct clock_event_device *curdev, struct clock_event_device *newdev);
void tick_setup_device(struct tick_device *td, struct clock_event_device *newdev, int cpu,
		       const struct cpumask *cpumask);

/* Device-state helpers used by the tick code. */
void clockevents_set_state(struct clock_event_device *dev, enum clock_event_state state);
u64 clockevent_delta2ns_upper(unsigned long latch, struct clock_event_device *evt);
/* For a dead CPU (clock-event lock held): forget the released devices and those serving only it. */
void clockevents_drop_released(void);
void clockevents_drop_cpu_devices(int cpu);
__END_C

static inline enum clock_event_state clockevent_get_state(struct clock_event_device *dev)
{
	return dev->state_use_accessors;
}
