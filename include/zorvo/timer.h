/*
 * The timer wheel: low-resolution timers whose expiry is a value of jiffies. Each CPU has one
 * wheel; a timer is queued on the wheel of the CPU that arms it (or of the CPU named to
 * add_timer_on) and its callback runs in that CPU's TIMER softirq. A timer never fires before its
 * expiry; it fires within its level's granularity after it.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/list.h>

struct timer_list {
	struct hlist_node entry; /* bucket link; pprev is null while the timer is not queued */
	unsigned long expires;	 /* absolute expiry, in jiffies */
	void (*function)(struct timer_list *); /* null after a shutdown: arming is refused */
	u32 flags;		 /* TIMER_* below */
};

/* flags: the CPU whose wheel holds the timer, state bits, and the bucket of the last enqueue. */
#define TIMER_CPUMASK 0x0003FFFFU
#define TIMER_MIGRATING 0x00040000U
#define TIMER_BASEMASK (TIMER_CPUMASK | TIMER_MIGRATING)
#define TIMER_DEFERRABLE 0x00080000U
#define TIMER_PINNED 0x00100000U
#define TIMER_IRQSAFE 0x00200000U
#define TIMER_INIT_FLAGS (TIMER_DEFERRABLE | TIMER_PINNED | TIMER_IRQSAFE)
#define TIMER_ARRAYSHIFT 22
#define TIMER_ARRAYMASK 0xFFC00000U

struct task_struct;

/* A timer and the task its expiry wakes: the on-stack record of schedule_timeout. */
struct process_timer {
	struct timer_list timer;
	struct task_struct *task;
};

__BEGIN_C
void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, void *key);
/* (Re)arms at expires; 1 if the timer was pending before, else 0. */
int mod_timer(struct timer_list *timer, unsigned long expires);
/* Like mod_timer, but an idle timer stays idle (0). */
int mod_timer_pending(struct timer_list *timer, unsigned long expires);
/* Moves a pending timer only to an earlier expiry; arms an idle one. */
int timer_reduce(struct timer_list *timer, unsigned long expires);
void add_timer(struct timer_list *timer);
void add_timer_local(struct timer_list *timer);
void add_timer_global(struct timer_list *timer);
void add_timer_on(struct timer_list *timer, int cpu);
/* Dequeues without waiting; 1 if it was pending. */
int timer_delete(struct timer_list *timer);
/* -1 if the callback runs on its wheel now, else dequeues and returns 0 or 1. */
int try_to_del_timer_sync(struct timer_list *timer);
/* Dequeues and waits until the callback runs nowhere; 1 if it was pending. */
int timer_delete_sync(struct timer_list *timer);
int timer_shutdown_sync(struct timer_list *timer);
int timer_shutdown(struct timer_list *timer);

unsigned long __round_jiffies(unsigned long j, int cpu);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long __round_jiffies_up(unsigned long j, int cpu);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);

void msleep(unsigned int msecs);
/* Returns the milliseconds left when a signal ended the sleep early, else 0. */
unsigned long msleep_interruptible(unsigned int msecs);

/* The per-jiffy hook of the tick, on every CPU. */
void update_process_times(int user_tick);
void run_timer_softirq(void);
void init_timers(void);
int timers_prepare_cpu(unsigned int cpu);
int timers_dead_cpu(unsigned int cpu);
__END_C

static inline void timer_setup(struct timer_list *timer, void (*callback)(struct timer_list *), unsigned int flags)
{
	init_timer_key(timer, callback, flags, nullptr, nullptr);
}
#define timer_setup_on_stack timer_setup
static inline void destroy_timer_on_stack(struct timer_list *) {}

/* The container of a timer embedded in field `field` of a structure like *var. */
#define from_timer(var, callback_timer, timer_fieldname)                                               \
	((__typeof__(*var) *)((char *)(callback_timer) - __builtin_offsetof(__typeof__(*var), timer_fieldname)))

/* Queued on a wheel. */
static inline int timer_pending(const struct timer_list *timer)
{
	return __atomic_load_n(&timer->entry.pprev, __ATOMIC_RELAXED) != nullptr;
}

/* The older names of the deletion calls. */
static inline int del_timer(struct timer_list *timer) { return timer_delete(timer); }
static inline int del_timer_sync(struct timer_list *timer) { return timer_delete_sync(timer); }
