/* The scheduler. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void sched_init(void);
__END_C

struct task_struct;

/* Not built yet: tasks. Start-up runs in the boot task (PID 0), which has no record yet. */
#define current ((struct task_struct *)nullptr)
static inline pid_t task_pid_nr(struct task_struct *) { return 0; }

/* Not built yet: the scheduler; nothing else could run in the meantime. */
static inline void cond_resched(void) {}

/* Not built yet: timed sleeps; the caller goes on at once, as if the time had passed. */
static inline long schedule_timeout_uninterruptible(long) { return 0; }
