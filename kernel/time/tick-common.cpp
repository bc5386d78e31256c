// Tick devices: each CPU's choice of clock-event device, the periodic tick, and the one CPU that
// advances jiffies and wall time.
#include <zorvo/init.h>
#include <zorvo/tick.h>
#include <zorvo/clockchips.h>
#include <zorvo/timekeeping.h>
#include <zorvo/timer.h>
#include <zorvo/hrtimer.h>
#include <zorvo/interrupt.h>
#include <asm/irq.h>
#include <asm/traps.h>
#include <zorvo/jiffies.h>
#include <zorvo/printk.h>
#include <zorvo/bug.h>
#include <zorvo/smp.h>
#include <zorvo/guard.h>
#include <zorvo/cpumask.h>
#include <zorvo/lockdep.h>
#include "tick-internal.h"

DEFINE_PER_CPU(struct tick_device, tick_cpu_device);

// The CPU that advances jiffies: the first CPU to get a tick device takes the duty.
int tick_timekeeper_cpu = TICK_DO_TIMER_BOOT;
ktime_t next_tick_time;
raw_spinlock_t jiffies_update_lock = __RAW_SPIN_LOCK_UNLOCKED(jiffies_update_lock);
seqcount_t jiffies_update_seq = SEQCNT_ZERO(jiffies_update_seq);

extern "C" struct tick_device *tick_get_device(int cpu)
{
	return &per_cpu(tick_cpu_device, cpu);
}

extern "C" int tick_is_oneshot_available(void)
{
	struct clock_event_device *dev = this_cpu_read(tick_cpu_device.evtdev);

	if (!dev || !(dev->features & CLOCK_EVT_FEAT_ONESHOT))
		return 0;
	if (!(dev->features & CLOCK_EVT_FEAT_C3STOP))
		return 1;
	// Not built yet: tick broadcast; a device that stops in deep idle has no stand-in.
	return 0;
}

// The register frame of the interrupt being handled says whether the tick interrupted user mode.
static inline int tick_user_mode(void)
{
	struct pt_regs *regs = get_irq_regs();

	return regs && user_mode(regs);
}

extern "C" void tick_periodic(int cpu)
{
	if (tick_timekeeper_cpu == cpu) {
		{
			raw_spin_guard g(&jiffies_update_lock);
			write_seqcount_begin(&jiffies_update_seq);
			next_tick_time += TICK_NSEC;
			do_timer(1);
			write_seqcount_end(&jiffies_update_seq);
		}
		update_wall_time();
	}
	update_process_times(tick_user_mode());
}

extern "C" void tick_handle_periodic(struct clock_event_device *dev)
{
	int cpu = (int)smp_processor_id();
	ktime_t next = dev->next_event;

	tick_periodic(cpu);

	// The CPU may have switched this device to one-shot or high-resolution mode meanwhile; and a
	// device in periodic state fires again by itself.
	if (dev->event_handler != tick_handle_periodic)
		return;
	if (!clockevent_state_oneshot(dev))
		return;
	for (;;) {
		next += TICK_NSEC;
		if (!clockevents_program_event(dev, next, false))
			return;
		// Already past: catch up the missed tick only with a clock that does not itself depend
		// on the tick, or this would loop forever.
		if (timekeeping_valid_for_hres())
			tick_periodic(cpu);
	}
}

static void tick_set_periodic_handler(struct clock_event_device *dev, int broadcast)
{
	// Not built yet: tick broadcast (its periodic handler when broadcast is set).
	(void)broadcast;
	dev->event_handler = tick_handle_periodic;
}

extern "C" void tick_setup_periodic(struct clock_event_device *dev, int broadcast)
{
	tick_set_periodic_handler(dev, broadcast);
	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return;

	// Not built yet: tick broadcast (one-shot broadcast is never active).
	if (dev->features & CLOCK_EVT_FEAT_PERIODIC) {
		clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
		return;
	}

	// A one-shot device emulates the periodic tick: program each tick at next_tick_time.
	ktime_t next;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&jiffies_update_seq);
		next = next_tick_time;
	} while (read_seqcount_retry(&jiffies_update_seq, seq));

	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	for (;;) {
		if (!clockevents_program_event(dev, next, false))
			return;
		next += TICK_NSEC;
	}
}

extern "C" void tick_setup_device(struct tick_device *td, struct clock_event_device *newdev, int cpu,
				  const struct cpumask *cpumask)
{
	void (*handler)(struct clock_event_device *) = nullptr;
	ktime_t next_event = 0;

	if (!td->evtdev) {
		if (tick_timekeeper_cpu == TICK_DO_TIMER_BOOT) {
			tick_timekeeper_cpu = cpu;
			next_tick_time = ktime_get();
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		handler = td->evtdev->event_handler;
		next_event = td->evtdev->next_event;
		td->evtdev->event_handler = clockevents_handle_noop;
	}
	td->evtdev = newdev;

	if (!cpumask_equal(newdev->cpumask, cpumask) && newdev->irq >= 0)
		irq_set_affinity((unsigned int)newdev->irq, cpumask);

	// Not built yet: tick broadcast (tick_device_uses_broadcast never takes the device).
	if (td->mode == TICKDEV_MODE_PERIODIC) {
		tick_setup_periodic(newdev, 0);
	} else {
		// Not built yet: the one-shot tick (tick_setup_oneshot); the device is run periodically.
		(void)handler;
		(void)next_event;
		tick_setup_periodic(newdev, 0);
	}
}

extern "C" bool tick_check_percpu(struct clock_event_device *curdev, struct clock_event_device *newdev, int cpu)
{
	if (!cpumask_test_cpu((unsigned int)cpu, newdev->cpumask))
		return false;
	if (cpumask_equal(newdev->cpumask, cpumask_of((unsigned int)cpu)))
		return true;
	if (newdev->irq >= 0 && !irq_can_set_affinity((unsigned int)newdev->irq))
		return false;
	if (curdev && cpumask_equal(curdev->cpumask, cpumask_of((unsigned int)cpu)))
		return false;
	return true;
}

extern "C" bool tick_check_preferred(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (!(newdev->features & CLOCK_EVT_FEAT_ONESHOT)) {
		if (curdev && (curdev->features & CLOCK_EVT_FEAT_ONESHOT))
			return false;
		if (tick_oneshot_mode_active())
			return false;
	}
	// A CPU-local device beats a shared one even at a lower rating.
	return !curdev || newdev->rating > curdev->rating || !cpumask_equal(curdev->cpumask, newdev->cpumask);
}

extern "C" bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (!tick_check_percpu(curdev, newdev, (int)smp_processor_id()))
		return false;
	return tick_check_preferred(curdev, newdev);
}

extern "C" void tick_check_new_device(struct clock_event_device *newdev)
{
	int cpu = (int)smp_processor_id();
	struct tick_device *td = &per_cpu(tick_cpu_device, cpu);
	struct clock_event_device *curdev = td->evtdev;

	lockdep_assert_held(&clockevents_lock);
	if (!tick_check_replacement(curdev, newdev)) {
		// Not built yet: tick broadcast (tick_install_broadcast_device); a device refused
		// here stays registered and unused.
		return;
	}
	// Not built yet: loadable modules; the new device's module is not pinned.
	clockevents_exchange_device(curdev, newdev);
	tick_setup_device(td, newdev, cpu, cpumask_of((unsigned int)cpu));
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
}

extern "C" void tick_install_replacement(struct clock_event_device *newdev)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	int cpu = (int)smp_processor_id();

	clockevents_exchange_device(td->evtdev, newdev);
	tick_setup_device(td, newdev, cpu, cpumask_of((unsigned int)cpu));
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
}

// ---------------------------------------------------------------------------------------------
// CPU hot-plug and system sleep.

extern "C" void tick_assert_timekeeping_handover(void)
{
	WARN_ON_ONCE(tick_timekeeper_cpu == (int)smp_processor_id());
}

extern "C" void tick_offline_cpu(unsigned int)
{
	raw_spin_guard g(&clockevents_lock);
	// Not built yet: tick broadcast (tick_broadcast_offline).
}

extern "C" int tick_cpu_dying(unsigned int cpu)
{
	if (tick_timekeeper_cpu == (int)cpu)
		tick_timekeeper_cpu = (int)cpumask_first(cpu_online_mask);
	// Not built yet: the tick scheduler (tick_sched_timer_dying).
	tick_offline_cpu(cpu);
	return 0;
}

extern "C" void tick_shutdown(unsigned int cpu)
{
	struct tick_device *td = &per_cpu(tick_cpu_device, cpu);
	struct clock_event_device *dev = td->evtdev;

	td->mode = TICKDEV_MODE_PERIODIC;
	if (dev) {
		// The CPU is gone: record the state without touching the hardware.
		clockevents_set_state(dev, CLOCK_EVT_STATE_DETACHED);
		clockevents_exchange_device(dev, nullptr);
		dev->event_handler = clockevents_handle_noop;
		td->evtdev = nullptr;
	}
}

extern "C" void tick_cleanup_dead_cpu(int cpu)
{
	raw_spin_irqsave_guard g(&clockevents_lock);

	tick_shutdown((unsigned int)cpu);
	clockevents_drop_released();
	clockevents_drop_cpu_devices(cpu);
}

extern "C" void tick_suspend_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	if (td->evtdev)
		clockevents_shutdown(td->evtdev);
}

extern "C" void tick_resume_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	// Not built yet: tick broadcast (tick_resume_check_broadcast never claims this CPU).
	if (!td->evtdev)
		return;
	clockevents_tick_resume(td->evtdev);
	// Not built yet: the one-shot tick (tick_resume_oneshot); both modes resume periodically.
	tick_setup_periodic(td->evtdev, 0);
	hrtimers_resume_local();
}

extern "C" void tick_suspend(void)
{
	tick_suspend_local();
	// Not built yet: tick broadcast (tick_suspend_broadcast).
}

extern "C" void tick_resume(void)
{
	// Not built yet: tick broadcast (tick_resume_broadcast).
	tick_resume_local();
}

extern "C" void __init tick_init(void)
{
	// Not built yet: tick broadcast (tick_broadcast_init) and the tick scheduler's set-up.
}

// ---------------------------------------------------------------------------------------------
// The one-shot tick and the broadcast device, which this tick code consults.

extern "C" int tick_broadcast_oneshot_control(int)
{
	// Not built yet: tick broadcast; no device stops in idle without a stand-in being needed.
	return 0;
}

extern "C" int tick_oneshot_mode_active(void)
{
	// Not built yet: the one-shot tick and high-resolution mode; the tick stays periodic.
	return 0;
}

extern "C" void tick_clock_notify(void)
{
	// Not built yet: the one-shot tick (the check for a switch to high-resolution mode).
}

extern "C" void tick_oneshot_notify(void)
{
	// Not built yet: the one-shot tick (the check for a switch to high-resolution mode).
}
