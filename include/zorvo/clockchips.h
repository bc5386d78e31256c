/*
 * Clock-event devices: programmable timer interrupt sources (the local APIC timer, HPET channels,
 * the PIT). Drivers register them; the tick layer picks one per CPU and drives it through its
 * states and its next-event programming.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/list.h>
#include <zorvo/cpumask.h>

typedef s64 ktime_t;

struct module;

enum clock_event_state {
	CLOCK_EVT_STATE_DETACHED = 0,
	CLOCK_EVT_STATE_SHUTDOWN = 1,
	CLOCK_EVT_STATE_PERIODIC = 2,
	CLOCK_EVT_STATE_ONESHOT = 3,
	CLOCK_EVT_STATE_ONESHOT_STOPPED = 4,
};

#define CLOCK_EVT_FEAT_PERIODIC 0x000001
#define CLOCK_EVT_FEAT_ONESHOT 0x000002
#define CLOCK_EVT_FEAT_KTIME 0x000004
#define CLOCK_EVT_FEAT_C3STOP 0x000008   /* stops in deep idle: needs the broadcast device */
#define CLOCK_EVT_FEAT_DUMMY 0x000010    /* no hardware; state changes are only recorded */
#define CLOCK_EVT_FEAT_DYNIRQ 0x000020   /* its interrupt can follow the CPU it serves */
#define CLOCK_EVT_FEAT_PERCPU 0x000040
#define CLOCK_EVT_FEAT_HRTIMER 0x000080  /* emulated by a high-resolution timer */

struct clock_event_device {
	void (*event_handler)(struct clock_event_device *dev){};
	int (*set_next_event)(unsigned long evt, struct clock_event_device *dev){};
	int (*set_next_ktime)(ktime_t expires, struct clock_event_device *dev){};
	ktime_t next_event{};
	u64 max_delta_ns{};
	u64 min_delta_ns{};
	u32 mult{};
	u32 shift{};
	enum clock_event_state state_use_accessors{};
	unsigned int features{};
	unsigned long retries{};
	int (*set_state_periodic)(struct clock_event_device *dev){};
	int (*set_state_oneshot)(struct clock_event_device *dev){};
	int (*set_state_oneshot_stopped)(struct clock_event_device *dev){};
	int (*set_state_shutdown)(struct clock_event_device *dev){};
	int (*tick_resume)(struct clock_event_device *dev){};
	void (*broadcast)(const struct cpumask *mask){};
	void (*suspend)(struct clock_event_device *dev){};
	void (*resume)(struct clock_event_device *dev){};
	unsigned long min_delta_ticks{};
	unsigned long max_delta_ticks{};
	const char *name{};
	int rating{};
	int irq{};
	int bound_on{};
	const struct cpumask *cpumask{};
	struct list_head list{}; /* in the device or released list; protected by the clock-event lock */
	struct module *owner{};
};

static inline bool clockevent_state_detached(struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_DETACHED;
}
static inline bool clockevent_state_shutdown(struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_SHUTDOWN;
}
static inline bool clockevent_state_periodic(struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_PERIODIC;
}
static inline bool clockevent_state_oneshot(struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT;
}
static inline bool clockevent_state_oneshot_stopped(struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT_STOPPED;
}

/* The factor that turns nanoseconds into ticks of a device counting `ticks` per `nsec`. */
static inline u32 div_sc(unsigned long ticks, unsigned long nsec, int shift)
{
	u64 tmp = ((u64)ticks) << shift;

	return (u32)(tmp / nsec);
}

__BEGIN_C
void clockevents_register_device(struct clock_event_device *dev);
void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta);
void clockevents_config(struct clock_event_device *dev, u32 freq);
u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt);
void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state);
void clockevents_shutdown(struct clock_event_device *dev);
int clockevents_tick_resume(struct clock_event_device *dev);
int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force);
int clockevents_update_freq(struct clock_event_device *dev, u32 freq);
void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *newdev);
int clockevents_unbind_device(struct clock_event_device *ced, int cpu);
void clockevents_suspend(void);
void clockevents_resume(void);
void clockevents_handle_noop(struct clock_event_device *dev);
__END_C
