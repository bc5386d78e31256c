/*
 * Wait queues. A wait_queue_head sits in the object a condition belongs to; a sleeper queues a
 * wait_queue_entry (normally on its stack), sets its task state and calls the scheduler; whoever
 * makes the condition true walks the queue under its lock and calls each entry's wake function,
 * which decides what a wake-up means for that entry.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/list.h>
#include <zorvo/spinlock.h>
#include <zorvo/sched.h>

struct wait_queue_entry;
typedef struct wait_queue_entry wait_queue_entry_t;
typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

/* Flag bits of wait_queue_entry.flags. */
#define WQE_EXCLUSIVE 0x01 /* a successful wake-up counts against the waker's budget */
#define WQE_WOKEN 0x02     /* set by woken_wake_function, consumed by wait_woken */
#define WQE_CUSTOM 0x04    /* owner-defined */
#define WQE_DONE 0x08      /* owner-defined */
#define WQE_PRIORITY 0x10  /* kept in the queue's leading run; always with WQE_EXCLUSIVE */

struct wait_queue_entry {
	unsigned int flags;
	void *private_; /* the sleeping task, for entries set up here */
	wait_queue_func_t func;
	struct list_head entry; /* protected by the head's lock; points at itself when unqueued */
};

/*
 * Order of head: priority entries as added, then the non-exclusive entries (newest first), then
 * the exclusive ones (oldest first).
 */
struct wait_queue_head {
	spinlock_t lock;
	struct list_head head; /* protected by lock */
};
typedef struct wait_queue_head wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) {__SPIN_LOCK_UNLOCKED(name.lock), {&(name).head, &(name).head}}
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

#define __WAITQUEUE_INITIALIZER(name, tsk) {0, (tsk), default_wake_function, {nullptr, nullptr}}
#define DECLARE_WAITQUEUE(name, tsk)                                                                  \
	struct wait_queue_entry name = __WAITQUEUE_INITIALIZER(name, tsk);                            \
	INIT_LIST_HEAD(&(name).entry)

/* Poll bits used by __wake_up_pollfree's key: hang-up together with "the poll queue was freed". */
#define POLLHUP_POLLFREE_KEY ((void *)(unsigned long)0x4010)

__BEGIN_C
void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, void *key);
void init_wait_entry(struct wait_queue_entry *wq_entry, int flags);

void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void add_wait_queue_priority(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);

void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
int do_wait_intr(struct wait_queue_head *wq, struct wait_queue_entry *wait);
int do_wait_intr_irq(struct wait_queue_head *wq, struct wait_queue_entry *wait);

int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);
int woken_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);
long wait_woken(struct wait_queue_entry *wq_entry, unsigned int mode, long timeout);

int __wake_up_common(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
                     void *key);
int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);
void __wake_up_on_current_cpu(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode);
void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr);
void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_pollfree(struct wait_queue_head *wq_head);
__END_C

#define init_waitqueue_head(wq_head) __init_waitqueue_head((wq_head), #wq_head, nullptr)

static inline void init_waitqueue_entry(struct wait_queue_entry *wq_entry, struct task_struct *p)
{
	wq_entry->flags = 0;
	wq_entry->private_ = p;
	wq_entry->func = default_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

static inline void init_waitqueue_func_entry(struct wait_queue_entry *wq_entry, wait_queue_func_t func)
{
	wq_entry->flags = 0;
	wq_entry->private_ = nullptr;
	wq_entry->func = func;
	INIT_LIST_HEAD(&wq_entry->entry);
}

#define DEFINE_WAIT_FUNC(name, function)                                                              \
	struct wait_queue_entry name = {0, current, function, {&(name).entry, &(name).entry}}
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)
#define init_wait(wait) init_wait_entry((wait), 0)

/* Whether anyone waits; the caller orders its condition update before this (see wq_has_sleeper). */
static inline bool waitqueue_active(struct wait_queue_head *wq_head) { return !list_empty(&wq_head->head); }

/* waitqueue_active with the full barrier that pairs with the one in prepare_to_wait. */
static inline bool wq_has_sleeper(struct wait_queue_head *wq_head)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return waitqueue_active(wq_head);
}

#define wake_up(x) __wake_up(x, TS_NORMAL, 1, nullptr)
#define wake_up_nr(x, nr) __wake_up(x, TS_NORMAL, nr, nullptr)
#define wake_up_all(x) __wake_up(x, TS_NORMAL, 0, nullptr)
#define wake_up_locked(x) __wake_up_locked((x), TS_NORMAL, 1)
#define wake_up_all_locked(x) __wake_up_locked((x), TS_NORMAL, 0)
#define wake_up_interruptible(x) __wake_up(x, TS_INTERRUPTIBLE, 1, nullptr)
#define wake_up_interruptible_all(x) __wake_up(x, TS_INTERRUPTIBLE, 0, nullptr)
#define wake_up_interruptible_sync(x) __wake_up_sync((x), TS_INTERRUPTIBLE)
#define wake_up_poll(x, m) __wake_up(x, TS_NORMAL, 1, (void *)(unsigned long)(m))
#define wake_up_interruptible_poll(x, m) __wake_up(x, TS_INTERRUPTIBLE, 1, (void *)(unsigned long)(m))

/* A poll queue about to be freed: every waiter is told so and must unlink itself. */
static inline void wake_up_pollfree(struct wait_queue_head *wq_head)
{
	if (waitqueue_active(wq_head))
		__wake_up_pollfree(wq_head);
}

/*
 * wait_event family: sleep in `state` until `condition` holds. The condition is re-tested after
 * every wake-up with the entry queued and the task state set, so a wake-up between test and sleep
 * is not lost. `cmd` is the sleep (it sees and updates `__ret`, the time left for timed forms).
 */
#define ___wait_is_interruptible(state)                                                               \
	(__builtin_constant_p(state) ? ((state) == TS_INTERRUPTIBLE || (state) == TS_KILLABLE) : true)

#define ___wait_event(wq_head, condition, state, exclusive, ret, cmd)                                 \
	({                                                                                            \
		__label__ __out;                                                                      \
		struct wait_queue_entry __wq_entry;                                                   \
		long __ret = ret;                                                                     \
		init_wait_entry(&__wq_entry, exclusive ? WQE_EXCLUSIVE : 0);                          \
		for (;;) {                                                                            \
			long __int = prepare_to_wait_event(&(wq_head), &__wq_entry, state);           \
			if (condition)                                                                \
				break;                                                                \
			if (___wait_is_interruptible(state) && __int) {                               \
				__ret = __int;                                                        \
				goto __out;                                                           \
			}                                                                             \
			cmd;                                                                          \
		}                                                                                     \
		finish_wait(&(wq_head), &__wq_entry);                                                 \
	__out:                                                                                        \
		__ret;                                                                                \
	})

#define wait_event(wq_head, condition)                                                                \
	do {                                                                                          \
		if (condition)                                                                        \
			break;                                                                        \
		(void)___wait_event(wq_head, condition, TS_UNINTERRUPTIBLE, 0, 0, schedule());        \
	} while (0)

#define wait_event_interruptible(wq_head, condition)                                                  \
	({                                                                                            \
		int __r = 0;                                                                          \
		if (!(condition))                                                                     \
			__r = (int)___wait_event(wq_head, condition, TS_INTERRUPTIBLE, 0, 0, schedule()); \
		__r;                                                                                  \
	})

#define wait_event_killable(wq_head, condition)                                                       \
	({                                                                                            \
		int __r = 0;                                                                          \
		if (!(condition))                                                                     \
			__r = (int)___wait_event(wq_head, condition, TS_KILLABLE, 0, 0, schedule());  \
		__r;                                                                                  \
	})

#define wait_event_exclusive(wq_head, condition)                                                      \
	do {                                                                                          \
		if (condition)                                                                        \
			break;                                                                        \
		(void)___wait_event(wq_head, condition, TS_UNINTERRUPTIBLE, 1, 0, schedule());        \
	} while (0)

/* Timed forms: 0 when the time ran out with the condition false, else the jiffies left (>= 1). */
#define ___wait_cond_timeout(condition)                                                               \
	({                                                                                            \
		bool __cond = (condition);                                                            \
		if (__cond && !__ret)                                                                 \
			__ret = 1;                                                                    \
		__cond || !__ret;                                                                     \
	})

#define wait_event_timeout(wq_head, condition, timeout)                                               \
	({                                                                                            \
		long __t = (timeout);                                                                 \
		if (!___wait_cond_timeout_outer(condition, __t))                                      \
			__t = ___wait_event(wq_head, ___wait_cond_timeout(condition), TS_UNINTERRUPTIBLE, \
			                    0, __t, __ret = schedule_timeout(__ret));                 \
		__t;                                                                                  \
	})

#define wait_event_interruptible_timeout(wq_head, condition, timeout)                                 \
	({                                                                                            \
		long __t = (timeout);                                                                 \
		if (!___wait_cond_timeout_outer(condition, __t))                                      \
			__t = ___wait_event(wq_head, ___wait_cond_timeout(condition), TS_INTERRUPTIBLE, \
			                    0, __t, __ret = schedule_timeout(__ret));                 \
		__t;                                                                                  \
	})

/* The test before queueing: true (and the result fixed up) when no sleep is needed. */
#define ___wait_cond_timeout_outer(condition, t)                                                      \
	({                                                                                            \
		bool __c = (condition);                                                               \
		if (__c && !(t))                                                                      \
			(t) = 1;                                                                      \
		__c || !(t);                                                                          \
	})
