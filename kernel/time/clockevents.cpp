// Clock-event devices: registration, conversion between nanoseconds and device ticks, state
// changes, programming the next event (with the minimum-delta retry rule), and the hand-over of
// devices to and from the tick layer.
#include <zorvo/clockchips.h>
#include <zorvo/clocksource.h>
#include <zorvo/timekeeping.h>
#include <zorvo/tick.h>
#include <zorvo/printk.h>
#include <zorvo/bug.h>
#include <zorvo/errno.h>
#include <zorvo/guard.h>
#include <zorvo/smp.h>
#include <zorvo/mutex.h>
#include <zorvo/lockdep.h>
#include "tick-internal.h"

static LIST_HEAD(clockevent_devices);
static LIST_HEAD(clockevents_released);
// Guards clockevent_devices and clockevents_released; taken with interrupts disabled.
raw_spinlock_t clockevents_lock = __RAW_SPIN_LOCK_UNLOCKED(clockevents_lock);

#define CE_MIN_DELTA_FLOOR 1000ULL
#define CE_MIN_DELTA_RAISED 5000ULL

static u64 cev_delta2ns(unsigned long latch, struct clock_event_device *evt, bool ismax)
{
	u64 clc = (u64)latch << evt->shift;

	if (WARN_ON(!evt->mult))
		evt->mult = 1;
	u64 rnd = (u64)evt->mult - 1;

	if ((clc >> evt->shift) != (u64)latch)
		clc = ~0ULL;
	// Round up so the converted time is never shorter than the ticks it stands for, but not for
	// the upper bound when mult > 2^shift: there rounding up could exceed the hardware range.
	if ((~0ULL - clc > rnd) && (!ismax || evt->mult <= (1ULL << evt->shift)))
		clc += rnd;
	clc /= evt->mult;
	return clc > CE_MIN_DELTA_FLOOR ? clc : CE_MIN_DELTA_FLOOR;
}

extern "C" u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt)
{
	return cev_delta2ns(latch, evt, false);
}

extern "C" u64 clockevent_delta2ns_upper(unsigned long latch, struct clock_event_device *evt)
{
	return cev_delta2ns(latch, evt, true);
}

extern "C" void clockevents_set_state(struct clock_event_device *dev, enum clock_event_state state)
{
	dev->state_use_accessors = state;
}

// Call the device's callback for a new state; 0 or the callback's error.
static int __clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;

	switch (state) {
	case CLOCK_EVT_STATE_DETACHED:
	case CLOCK_EVT_STATE_SHUTDOWN:
		return dev->set_state_shutdown ? dev->set_state_shutdown(dev) : 0;
	case CLOCK_EVT_STATE_PERIODIC:
		if (!(dev->features & CLOCK_EVT_FEAT_PERIODIC))
			return -ENOSYS;
		return dev->set_state_periodic ? dev->set_state_periodic(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT:
		if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
			return -ENOSYS;
		return dev->set_state_oneshot ? dev->set_state_oneshot(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT_STOPPED:
		if (WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", (int)clockevent_get_state(dev)))
			return -EINVAL;
		return dev->set_state_oneshot_stopped ? dev->set_state_oneshot_stopped(dev) : -ENOSYS;
	}
	return -ENOSYS;
}

extern "C" void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (clockevent_get_state(dev) == state)
		return;
	if (__clockevents_switch_state(dev, state))
		return;
	clockevents_set_state(dev, state);

	// A one-shot device converts each delta with mult: a zero factor would program nothing.
	if (clockevent_state_oneshot(dev) && WARN_ON(!dev->mult))
		dev->mult = 1;
}

extern "C" void clockevents_shutdown(struct clock_event_device *dev)
{
	clockevents_switch_state(dev, CLOCK_EVT_STATE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

extern "C" int clockevents_tick_resume(struct clock_event_device *dev)
{
	return dev->tick_resume ? dev->tick_resume(dev) : 0;
}

static unsigned long ns_to_ticks(struct clock_event_device *dev, u64 ns)
{
	return (unsigned long)((ns * dev->mult) >> dev->shift);
}

// Program the shortest delta the device takes, raising it after every third failure until an
// interrupt is sure to come; give up at one tick.
static int clockevents_program_min_delta(struct clock_event_device *dev)
{
	for (int i = 0;;) {
		dev->next_event = ktime_get() + (ktime_t)dev->min_delta_ns;
		if (clockevent_state_shutdown(dev))
			return 0;
		dev->retries++;
		if (dev->set_next_event(ns_to_ticks(dev, dev->min_delta_ns), dev) == 0)
			return 0;
		if (++i < 3)
			continue;
		i = 0;
		if (dev->min_delta_ns >= (u64)TICK_NSEC) {
			_printk_deferred(KERN_WARNING "CE: Reprogramming failure. Giving up\n");
			dev->next_event = KTIME_MAX;
			return -ETIME;
		}
		if (dev->min_delta_ns < CE_MIN_DELTA_RAISED)
			dev->min_delta_ns = CE_MIN_DELTA_RAISED;
		else
			dev->min_delta_ns += dev->min_delta_ns >> 1;
		if (dev->min_delta_ns > (u64)TICK_NSEC)
			dev->min_delta_ns = (u64)TICK_NSEC;
		_printk_deferred(KERN_WARNING "CE: %s increased min_delta_ns to %llu nsec\n", dev->name ? dev->name : "?",
				 (unsigned long long)dev->min_delta_ns);
	}
}

extern "C" int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force)
{
	if (WARN_ON_ONCE(expires < 0))
		return -ETIME;
	dev->next_event = expires;
	if (clockevent_state_shutdown(dev))
		return 0;
	WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", (int)clockevent_get_state(dev));

	if (dev->features & CLOCK_EVT_FEAT_KTIME)
		return dev->set_next_ktime(expires, dev);

	s64 delta = expires - ktime_get();
	if (delta <= 0)
		return force ? clockevents_program_min_delta(dev) : -ETIME;

	u64 d = (u64)delta;
	if (d > dev->max_delta_ns)
		d = dev->max_delta_ns;
	if (d < dev->min_delta_ns)
		d = dev->min_delta_ns;
	int rc = dev->set_next_event(ns_to_ticks(dev, d), dev);
	return rc && force ? clockevents_program_min_delta(dev) : rc;
}

// Offer the released devices again, now that a new one may have changed the picture.
static void clockevents_notify_released(void)
{
	while (!list_empty(&clockevents_released)) {
		struct clock_event_device *dev =
			list_entry(clockevents_released.next, struct clock_event_device, list);
		list_move(&dev->list, &clockevent_devices);
		tick_check_new_device(dev);
	}
}

static bool cpumask_is_all(const struct cpumask *m)
{
	for (unsigned int i = 0; i < NR_CPUS; i++)
		if (!cpumask_test_cpu(i, m))
			return false;
	return true;
}

extern "C" void clockevents_register_device(struct clock_event_device *dev)
{
	clockevents_set_state(dev, CLOCK_EVT_STATE_DETACHED);
	if (!dev->cpumask) {
		WARN_ON(num_possible_cpus() > 1);
		dev->cpumask = cpumask_of(smp_processor_id());
	}
	if (cpumask_is_all(dev->cpumask)) {
		WARN(1, "%s cpumask == cpu_all_mask, using cpu_possible_mask instead\n", dev->name);
		dev->cpumask = cpu_possible_mask;
	}

	raw_spin_irqsave_guard g(&clockevents_lock);
	list_add(&dev->list, &clockevent_devices);
	tick_check_new_device(dev);
	clockevents_notify_released();
}

extern "C" void clockevents_config(struct clock_event_device *dev, u32 freq)
{
	if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
		return;
	// The conversion must stay exact over the device's whole range, capped at 600 s for wide
	// counters so the factor keeps its precision.
	u64 sec = dev->max_delta_ticks / freq;
	if (!sec)
		sec = 1;
	else if (sec > 600 && dev->max_delta_ticks > 0xffffffffUL)
		sec = 600;
	clocks_calc_mult_shift(&dev->mult, &dev->shift, (u32)NSEC_PER_SEC, freq, (u32)sec);
	dev->min_delta_ns = cev_delta2ns(dev->min_delta_ticks, dev, false);
	dev->max_delta_ns = cev_delta2ns(dev->max_delta_ticks, dev, true);
}

extern "C" void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
						unsigned long max_delta)
{
	dev->min_delta_ticks = min_delta;
	dev->max_delta_ticks = max_delta;
	clockevents_config(dev, freq);
	clockevents_register_device(dev);
}

extern "C" int clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	irqsave_guard g;

	// Not built yet: the tick broadcast device; no device is the broadcast one, so the device is
	// reconfigured here in every case.
	clockevents_config(dev, freq);
	if (clockevent_state_oneshot(dev))
		return clockevents_program_event(dev, dev->next_event, false);
	if (clockevent_state_periodic(dev))
		return __clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
	return 0;
}

extern "C" void clockevents_handle_noop(struct clock_event_device *) {}

extern "C" void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *newdev)
{
	lockdep_assert_held(&clockevents_lock);
	if (old) {
		// Not built yet: loadable modules; the old device's module reference is not dropped.
		clockevents_switch_state(old, CLOCK_EVT_STATE_DETACHED);
		list_move(&old->list, &clockevents_released);
	}
	if (newdev) {
		WARN_ON(!clockevent_state_detached(newdev));
		clockevents_shutdown(newdev);
	}
}

extern "C" void clockevents_suspend(void)
{
	struct clock_event_device *dev;

	list_for_each_entry_reverse(dev, &clockevent_devices, list)
		if (dev->suspend && !clockevent_state_detached(dev))
			dev->suspend(dev);
}

extern "C" void clockevents_resume(void)
{
	struct clock_event_device *dev;

	list_for_each_entry(dev, &clockevent_devices, list)
		if (dev->resume && !clockevent_state_detached(dev))
			dev->resume(dev);
}

extern "C" void clockevents_drop_released(void)
{
	lockdep_assert_held(&clockevents_lock);
	while (!list_empty(&clockevents_released))
		list_del_init(clockevents_released.next);
}

extern "C" void clockevents_drop_cpu_devices(int cpu)
{
	struct clock_event_device *dev, *tmp;

	lockdep_assert_held(&clockevents_lock);
	list_for_each_entry_safe(dev, tmp, &clockevent_devices, list) {
		if (!cpumask_equal(dev->cpumask, cpumask_of((unsigned int)cpu)))
			continue;
		// Not built yet: tick broadcast (the broadcast device would stay listed).
		WARN_ON(!clockevent_state_detached(dev));
		list_del_init(&dev->list);
	}
}

static DEFINE_MUTEX(clockevents_mutex);

// The replacement of a CPU's tick device by the best detached one, run on that CPU.
static int __clockevents_try_unbind(struct clock_event_device *ced, int cpu)
{
	if (clockevent_state_detached(ced)) {
		list_del_init(&ced->list);
		return 0;
	}
	return ced == per_cpu(tick_cpu_device, cpu).evtdev ? -EAGAIN : -EBUSY;
}

static int clockevents_replace(struct clock_event_device *ced)
{
	struct clock_event_device *dev, *newdev = nullptr;

	list_for_each_entry(dev, &clockevent_devices, list) {
		if (dev == ced || !clockevent_state_detached(dev))
			continue;
		if (!tick_check_replacement(newdev, dev))
			continue;
		newdev = dev;
	}
	if (newdev) {
		tick_install_replacement(newdev);
		list_del_init(&ced->list);
	}
	return newdev ? 0 : -EBUSY;
}

extern "C" int clockevents_unbind_device(struct clock_event_device *ced, int cpu)
{
	using mutex_guard = lock_guard<struct mutex, mutex_lock, mutex_unlock>;
	mutex_guard m(&clockevents_mutex);

	// Not built yet: SMP bring-up; the cross-CPU call that runs this on `cpu` (only this CPU runs).
	if (cpu != (int)smp_processor_id())
		return -ENODEV;
	raw_spin_irqsave_guard g(&clockevents_lock);
	int ret = __clockevents_try_unbind(ced, cpu);
	if (ret == -EAGAIN)
		ret = clockevents_replace(ced);
	return ret;
}

// Not built yet: the driver core and sysfs; the "clockevents" bus with its per-CPU
// current_device and unbind_device files and the "broadcast" device (clockevents_init_sysfs).
