/*
 * Read-write semaphores: any number of readers or one writer, process context only. Readers take
 * it with one atomic add, writers with one compare-and-swap; contended writers spin on a running
 * owner, then everybody sleeps in one first-come queue.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/atomic.h>
#include <zorvo/list.h>
#include <zorvo/osq_lock.h>
#include <zorvo/spinlock_types.h>
#include <zorvo/guard.h>
#include <asm/current.h>

/* count: writer bit, waiters, hand-off request, then reader units from bit 8; bit 63 overflow. */
#define RWS_WRITER (1L << 0)
#define RWS_WAITERS (1L << 1)
#define RWS_HANDOFF (1L << 2)
#define RWS_READER_SHIFT 8
#define RWS_READER_UNIT (1L << RWS_READER_SHIFT)
#define RWS_READ_FAIL (1L << 63)
#define RWS_READ_FAILED_MASK (RWS_WRITER | RWS_WAITERS | RWS_HANDOFF | RWS_READ_FAIL)
#define RWS_READER_MASK (~(RWS_READER_UNIT - 1))
#define RWS_LOCK_MASK (RWS_WRITER | RWS_READER_MASK)
static_assert(RWS_READ_FAILED_MASK == (long)0x8000000000000007UL);

/* owner: a task address with flags in bits 0-1. */
#define RWS_OWNER_READER (1L << 0) /* readers own it; the task is the last reader that said so */
#define RWS_OWNER_NOSPIN (1L << 1) /* optimistic spinning is off */
#define RWS_OWNER_FLAGS_MASK (RWS_OWNER_READER | RWS_OWNER_NOSPIN)

#define RWS_MAX_READER_WAKEUPS 256
#define RWS_WAIT_TIMEOUT 1 /* jiffies a waiter waits before it may ask for a hand-off */

struct rw_semaphore {
	atomic_long_t count;
	atomic_long_t owner; /* a hint for spinners, written with plain stores */
	struct optimistic_spin_queue osq;
	raw_spinlock_t wait_lock;         /* always taken with interrupts off */
	struct list_head wait_list;       /* protected by wait_lock: rwsem_waiter, first come first */
};

enum rwsem_waiter_type { RWSEM_WAITING_FOR_WRITE = 0, RWSEM_WAITING_FOR_READ = 1 };

/* One sleeper, on its stack. A reader is granted by the waker storing null into task. */
struct rwsem_waiter {
	struct list_head list; /* protected by the semaphore's wait_lock */
	struct task_struct *task;
	enum rwsem_waiter_type type;
	unsigned long timeout;
	bool handoff_set; /* protected by wait_lock */
};

enum rwsem_wake_type {
	RWSEM_WAKE_ANY = 0,        /* the first writer, or the readers at the front */
	RWSEM_WAKE_READERS = 1,    /* readers only */
	RWSEM_WAKE_READ_OWNED = 2, /* the caller holds it for reading: grant without a new unit */
};


#define __RWSEM_INITIALIZER(name)                                                                     \
	{ATOMIC_LONG_INIT(0), ATOMIC_LONG_INIT(0), OSQ_LOCK_UNLOCKED, __RAW_SPIN_LOCK_UNLOCKED(name.wait_lock), {&(name).wait_list, &(name).wait_list}}
#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

__BEGIN_C
void __init_rwsem(struct rw_semaphore *sem, const char *name, void *key);
void down_read(struct rw_semaphore *sem);
[[nodiscard]] int down_read_interruptible(struct rw_semaphore *sem);
[[nodiscard]] int down_read_killable(struct rw_semaphore *sem);
[[nodiscard]] int down_read_trylock(struct rw_semaphore *sem);
void down_write(struct rw_semaphore *sem);
[[nodiscard]] int down_write_killable(struct rw_semaphore *sem);
[[nodiscard]] int down_write_trylock(struct rw_semaphore *sem);
void up_read(struct rw_semaphore *sem);
void up_write(struct rw_semaphore *sem);
void downgrade_write(struct rw_semaphore *sem);
void rwsem_wake(struct rw_semaphore *sem);
__END_C

#define init_rwsem(sem) __init_rwsem((sem), #sem, nullptr)

static inline long rwsem_count(const struct rw_semaphore *sem) { return atomic_long_read(&sem->count); }

/* Held by a writer or any reader. */
static inline int rwsem_is_locked(struct rw_semaphore *sem) { return (rwsem_count(sem) & RWS_LOCK_MASK) != 0; }
static inline bool rwsem_is_contended(struct rw_semaphore *sem) { return !list_empty(&sem->wait_list); }

/* For the lockdep_assert_held family: held at all; by the calling task as writer; by readers. */
static inline bool lockdep_is_held(struct rw_semaphore *sem) { return rwsem_is_locked(sem); }
static inline bool lockdep_is_held_write(struct rw_semaphore *sem)
{
	return (rwsem_count(sem) & RWS_WRITER) && atomic_long_read(&sem->owner) == (long)get_current();
}
static inline bool lockdep_is_held_read(struct rw_semaphore *sem) { return (rwsem_count(sem) & RWS_READER_MASK) != 0; }

/* Scope guards: rwsem_read_guard g(&sem); rwsem_write_guard g(&sem); */
using rwsem_read_guard = lock_guard<struct rw_semaphore, down_read, up_read>;
using rwsem_write_guard = lock_guard<struct rw_semaphore, down_write, up_write>;
