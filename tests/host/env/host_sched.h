// Host stand-ins for the scheduler as seen by sleeping and waking code: task records made by the
// test, a settable current task, a record of every wake-up that found its task asleep, and a
// "sleep" that runs what the test says other tasks do meanwhile.
#pragma once
#include <zorvo/sched.h>
#include <functional>
#include <vector>

/* The task that is current until a test sets another (the boot task's stand-in). */
extern struct task_struct host_boot_task;

/* A fresh task record: running, normal priority, no signals; freed by host_sched_reset. */
struct task_struct *host_task_new();
void host_set_current(struct task_struct *t);
struct task_struct *host_current();

/* Pending signals of t: any signal, and SIGKILL among them. */
void host_signal_pending(struct task_struct *t, bool pending, bool sigkill);

/* Tasks woken (their state matched) in order, with the wake flags each was given. */
extern std::vector<struct task_struct *> host_woken;
extern std::vector<int> host_wake_flags;

/*
 * schedule() and the timed sleeps call this with the time-out (MAX_SCHEDULE_TIMEOUT for an
 * untimed sleep) and return what it returns as the time left. Unset, a timed sleep runs out at
 * once and an untimed one fails the test: nothing else could wake the sleeper.
 */
extern std::function<long(long timeout)> host_on_schedule;
extern int host_schedule_calls;

/* Forgets tasks, wake-ups and the sleep hook; current becomes a fresh task. */
void host_sched_reset();
