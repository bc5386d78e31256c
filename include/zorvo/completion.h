/*
 * Completions: a counted one-shot event on a simple wait queue. One side calls complete (or
 * complete_all), the other waits until the event has happened.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/swait.h>

/* done value meaning "completed for everybody": never changed by complete or by a waiter. */
#define COMPLETION_ALL_DONE 0xFFFFFFFFu

struct completion {
	unsigned int done;            /* protected by wait.lock: completions not yet consumed */
	struct swait_queue_head wait; /* the waiters, oldest first */
};

#define COMPLETION_INITIALIZER(work) {0, __SWAIT_QUEUE_HEAD_INITIALIZER((work).wait)}
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)
#define DECLARE_COMPLETION_ONSTACK(work) DECLARE_COMPLETION(work)

static inline void init_completion(struct completion *x)
{
	x->done = 0;
	init_swait_queue_head(&x->wait);
}

/* Back to "not completed", for reuse by its owner while nobody waits. */
static inline void reinit_completion(struct completion *x) { x->done = 0; }

__BEGIN_C
void complete(struct completion *x);
void complete_on_current_cpu(struct completion *x);
void complete_all(struct completion *x);
bool try_wait_for_completion(struct completion *x);
bool completion_done(struct completion *x);

void wait_for_completion(struct completion *x);
void wait_for_completion_io(struct completion *x);
[[nodiscard]] unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
[[nodiscard]] unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout);
[[nodiscard]] int wait_for_completion_interruptible(struct completion *x);
[[nodiscard]] long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
[[nodiscard]] int wait_for_completion_killable(struct completion *x);
[[nodiscard]] long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout);
[[nodiscard]] int wait_for_completion_state(struct completion *x, unsigned int state);
__END_C
