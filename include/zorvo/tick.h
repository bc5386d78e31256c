/* Tick devices: the clock-event device that delivers each CPU's timer interrupt, and the tick. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct clock_event_device;

enum tick_device_mode {
	TICKDEV_MODE_PERIODIC = 0,
	TICKDEV_MODE_ONESHOT = 1,
};

struct tick_device {
	struct clock_event_device *evtdev{};
	enum tick_device_mode mode{};
};

/* The CPU that advances jiffies and wall time: none yet at boot, or none at all (tickless). */
#define TICK_DO_TIMER_NONE -1
#define TICK_DO_TIMER_BOOT -2

__BEGIN_C
void tick_init(void);
void tick_handle_periodic(struct clock_event_device *dev);
void tick_check_new_device(struct clock_event_device *newdev);
bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev);
void tick_install_replacement(struct clock_event_device *newdev);
struct tick_device *tick_get_device(int cpu);
int tick_is_oneshot_available(void);
void tick_setup_periodic(struct clock_event_device *dev, int broadcast);
int tick_cpu_dying(unsigned int cpu);
void tick_offline_cpu(unsigned int cpu);
void tick_shutdown(unsigned int cpu);
void tick_cleanup_dead_cpu(int cpu);
void tick_assert_timekeeping_handover(void);
void tick_suspend(void);
void tick_resume(void);
void tick_suspend_local(void);
void tick_resume_local(void);

/* The one-shot and broadcast layers, called from here and by clock sources and idle. */
int tick_broadcast_oneshot_control(int state);
int tick_oneshot_mode_active(void);
void tick_clock_notify(void);
void tick_oneshot_notify(void);
__END_C
