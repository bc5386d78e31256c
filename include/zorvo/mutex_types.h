/* The mutex record, apart from its operations, for headers that only embed one. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/atomic.h>
#include <zorvo/list.h>
#include <zorvo/osq_lock.h>
#include <zorvo/spinlock_types.h>

/*
 * owner: the owning task's address with flag bits in its low 3 bits (0 = unlocked):
 * MTX_WAITERS  the wait list is not empty, unlock takes the slow path;
 * MTX_HANDOFF  the first waiter asks the owner to hand the lock to it;
 * MTX_PICKUP   the lock was handed to the task named, which alone may take it up.
 */
#define MTX_WAITERS 0x01L
#define MTX_HANDOFF 0x02L
#define MTX_PICKUP 0x04L
#define MTX_FLAGS 0x07L

struct mutex {
	atomic_long_t owner;
	raw_spinlock_t wait_lock;        /* orders hand-offs; always taken with the plain form */
	struct optimistic_spin_queue osq; /* tasks spinning on the owner */
	struct list_head wait_list;      /* protected by wait_lock: sleeping waiters, first come first */
};

struct ww_acquire_ctx;

/* One sleeper on a mutex, on its stack. */
struct mutex_waiter {
	struct list_head list; /* protected by the mutex's wait_lock */
	struct task_struct *task;
	struct ww_acquire_ctx *ww_ctx;
};

#define __MUTEX_INITIALIZER(name)                                                                     \
	{ATOMIC_LONG_INIT(0), __RAW_SPIN_LOCK_UNLOCKED(name.wait_lock), OSQ_LOCK_UNLOCKED, {&(name).wait_list, &(name).wait_list}}
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)
