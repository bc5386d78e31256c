/*
 * High-resolution timers: timers that expire at a nanosecond time of one of four clocks. Each CPU
 * keeps, per clock and per expiry context (hard interrupt or HRTIMER softirq), a time-ordered
 * queue and programs its clock-event device for the earliest timer. Until a CPU switches to
 * high-resolution mode its timers run from the periodic tick.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/ktime.h>
#include <zorvo/timerqueue.h>
#include <zorvo/jiffies.h>
#include <zorvo/spinlock_types.h>
#include <uapi/zorvo/time_types.h>

typedef __kernel_clockid_t clockid_t;

struct hrtimer_clock_base;
struct hrtimer_cpu_base;
struct clock_event_device;
struct task_struct;
struct restart_block;

enum hrtimer_mode {
	HRTIMER_MODE_ABS = 0x00,
	HRTIMER_MODE_REL = 0x01,
	HRTIMER_MODE_PINNED = 0x02,
	HRTIMER_MODE_SOFT = 0x04,
	HRTIMER_MODE_HARD = 0x08,

	HRTIMER_MODE_ABS_PINNED = HRTIMER_MODE_ABS | HRTIMER_MODE_PINNED,
	HRTIMER_MODE_REL_PINNED = HRTIMER_MODE_REL | HRTIMER_MODE_PINNED,
	HRTIMER_MODE_ABS_SOFT = HRTIMER_MODE_ABS | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_REL_SOFT = HRTIMER_MODE_REL | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_ABS_PINNED_SOFT = HRTIMER_MODE_ABS_PINNED | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_REL_PINNED_SOFT = HRTIMER_MODE_REL_PINNED | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_ABS_HARD = HRTIMER_MODE_ABS | HRTIMER_MODE_HARD,
	HRTIMER_MODE_REL_HARD = HRTIMER_MODE_REL | HRTIMER_MODE_HARD,
	HRTIMER_MODE_ABS_PINNED_HARD = HRTIMER_MODE_ABS_PINNED | HRTIMER_MODE_HARD,
	HRTIMER_MODE_REL_PINNED_HARD = HRTIMER_MODE_REL_PINNED | HRTIMER_MODE_HARD,
};

enum hrtimer_restart {
	HRTIMER_NORESTART = 0,
	HRTIMER_RESTART = 1,
};

#define HRTIMER_STATE_INACTIVE 0x00
#define HRTIMER_STATE_ENQUEUED 0x01

struct hrtimer {
	struct timerqueue_node node; /* tree link and the hard expiry */
	ktime_t _softexpires;	     /* earliest time the timer may run */
	enum hrtimer_restart (*function)(struct hrtimer *);
	struct hrtimer_clock_base *base; /* the migration base while moving between CPUs */
	u8 state;			 /* HRTIMER_STATE_*; protected by the CPU base lock */
	u8 is_rel;
	u8 is_soft;
	u8 is_hard;
};

/* A timer that wakes a task; task is null once the timer fired. */
struct hrtimer_sleeper {
	struct hrtimer timer;
	struct task_struct *task;
};

enum hrtimer_base_type {
	HRTIMER_BASE_MONOTONIC,
	HRTIMER_BASE_REALTIME,
	HRTIMER_BASE_BOOTTIME,
	HRTIMER_BASE_TAI,
	HRTIMER_BASE_MONOTONIC_SOFT,
	HRTIMER_BASE_REALTIME_SOFT,
	HRTIMER_BASE_BOOTTIME_SOFT,
	HRTIMER_BASE_TAI_SOFT,
	HRTIMER_MAX_CLOCK_BASES,
};

#define HRTIMER_ACTIVE_HARD ((1U << HRTIMER_BASE_MONOTONIC_SOFT) - 1)
#define HRTIMER_ACTIVE_SOFT (HRTIMER_ACTIVE_HARD << HRTIMER_BASE_MONOTONIC_SOFT)
#define HRTIMER_ACTIVE_ALL (HRTIMER_ACTIVE_SOFT | HRTIMER_ACTIVE_HARD)

/* One clock's queue on one CPU. */
struct hrtimer_clock_base {
	struct hrtimer_cpu_base *cpu_base;
	unsigned int index;
	clockid_t clockid;
	unsigned int seq;	   /* bumped by 2 around every callback, for hrtimer_active */
	struct hrtimer *running;   /* whose callback runs now */
	struct timerqueue_head active; /* protected by cpu_base->lock */
	ktime_t (*get_time)(void);
	ktime_t offset;		   /* this clock minus CLOCK_MONOTONIC */
} __aligned(64);

/* The per-CPU state of high-resolution timers (per-CPU variable hrtimer_bases). */
struct hrtimer_cpu_base {
	raw_spinlock_t lock; /* guards everything below and every timer queued here */
	unsigned int cpu;
	unsigned int active_bases; /* bit per non-empty clock base */
	unsigned int clock_was_set_seq;
	unsigned int hres_active : 1, in_hrtirq : 1, hang_detected : 1, softirq_activated : 1, online : 1;
	unsigned int nr_events;
	u16 nr_retries;
	u16 nr_hangs;
	unsigned int max_hang_time;
	ktime_t expires_next; /* what the clock-event device is programmed for */
	struct hrtimer *next_timer;
	ktime_t softirq_expires_next;
	struct hrtimer *softirq_next_timer;
	struct hrtimer_clock_base clock_base[HRTIMER_MAX_CLOCK_BASES];
	/*
	 * Not built yet: the cross-CPU call record (csd) that makes another CPU run
	 * retrigger_next_event; only the boot CPU runs, so no remote base is ever re-evaluated.
	 */
};

/* Resolution of timers: one tick in low-resolution mode, 1 ns once a CPU switched. */
#define LOW_RES_NSEC TICK_NSEC

__BEGIN_C
extern unsigned int hrtimer_resolution;

void hrtimer_init(struct hrtimer *timer, clockid_t which_clock, enum hrtimer_mode mode);
void hrtimer_setup(struct hrtimer *timer, enum hrtimer_restart (*function)(struct hrtimer *),
		   clockid_t clock_id, enum hrtimer_mode mode);
void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, clockid_t clock_id, enum hrtimer_mode mode);
void hrtimer_setup_sleeper_on_stack(struct hrtimer_sleeper *sl, clockid_t clock_id, enum hrtimer_mode mode);
void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 range_ns, const enum hrtimer_mode mode);
void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode);
/* 0 not active, 1 dequeued, -1 callback running. */
int hrtimer_try_to_cancel(struct hrtimer *timer);
/* Waits out a running callback; 0 or 1. */
int hrtimer_cancel(struct hrtimer *timer);
u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval);
bool hrtimer_active(const struct hrtimer *timer);
ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool adjust);

void hrtimer_interrupt(struct clock_event_device *dev);
void hrtimer_run_queues(void);
void hrtimer_run_softirq(void);
void clock_was_set(unsigned int bases);
void clock_was_set_delayed(void);
void hrtimers_resume_local(void);
void hrtimers_init(void);
int hrtimers_prepare_cpu(unsigned int cpu);
int hrtimers_cpu_starting(unsigned int cpu);
int hrtimers_cpu_dying(unsigned int cpu);

/* Sleeps on a high-resolution timer. */
int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, const enum hrtimer_mode mode, clockid_t clock_id);
int schedule_hrtimeout_range(ktime_t *expires, u64 delta, const enum hrtimer_mode mode);
int schedule_hrtimeout(ktime_t *expires, const enum hrtimer_mode mode);
void usleep_range_state(unsigned long min, unsigned long max, unsigned int state);
int do_nanosleep(struct hrtimer_sleeper *t, enum hrtimer_mode mode);
long hrtimer_nanosleep(ktime_t rqtp, const enum hrtimer_mode mode, const clockid_t clockid);
long hrtimer_nanosleep_restart(struct restart_block *restart);
int nanosleep_copyout(struct restart_block *restart, struct timespec64 *ts);
__END_C

/* Masks of the clock bases a clock jump touches. */
#define CLOCK_SET_WALL                                                                                \
	((1U << HRTIMER_BASE_REALTIME) | (1U << HRTIMER_BASE_REALTIME_SOFT) | (1U << HRTIMER_BASE_TAI) | \
	 (1U << HRTIMER_BASE_TAI_SOFT))
#define CLOCK_SET_BOOT ((1U << HRTIMER_BASE_BOOTTIME) | (1U << HRTIMER_BASE_BOOTTIME_SOFT))

static inline void hrtimer_set_expires(struct hrtimer *timer, ktime_t time)
{
	timer->node.expires = time;
	timer->_softexpires = time;
}
static inline void hrtimer_set_expires_range_ns(struct hrtimer *timer, ktime_t time, u64 delta)
{
	timer->_softexpires = time;
	timer->node.expires = ktime_add_safe(time, ns_to_ktime(delta));
}
static inline ktime_t hrtimer_get_expires(const struct hrtimer *timer) { return timer->node.expires; }
static inline ktime_t hrtimer_get_softexpires(const struct hrtimer *timer) { return timer->_softexpires; }
static inline void hrtimer_add_expires_ns(struct hrtimer *timer, u64 ns)
{
	timer->node.expires += (ktime_t)ns;
	timer->_softexpires += (ktime_t)ns;
}

static inline void hrtimer_start(struct hrtimer *timer, ktime_t tim, const enum hrtimer_mode mode)
{
	hrtimer_start_range_ns(timer, tim, 0, mode);
}
static inline void hrtimer_start_expires(struct hrtimer *timer, enum hrtimer_mode mode)
{
	ktime_t soft = timer->_softexpires;
	hrtimer_start_range_ns(timer, soft, (u64)(timer->node.expires - soft), mode);
}
static inline void hrtimer_restart(struct hrtimer *timer) { hrtimer_start_expires(timer, HRTIMER_MODE_ABS); }

static inline bool hrtimer_is_queued(const struct hrtimer *timer)
{
	return __atomic_load_n(&timer->state, __ATOMIC_RELAXED) & HRTIMER_STATE_ENQUEUED;
}
static inline ktime_t hrtimer_get_remaining(const struct hrtimer *timer) { return __hrtimer_get_remaining(timer, false); }

/* Whether the callback runs now (the timer may be queued again meanwhile). */
static inline bool hrtimer_callback_running(const struct hrtimer *timer)
{
	return __atomic_load_n(&timer->base->running, __ATOMIC_RELAXED) == timer;
}
/* Forward from the timer's own clock now. */
static inline u64 hrtimer_forward_now(struct hrtimer *timer, ktime_t interval)
{
	return hrtimer_forward(timer, timer->base->get_time(), interval);
}
