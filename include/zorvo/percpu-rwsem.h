/*
 * Per-CPU read-write semaphores: while no writer is about, a reader only bumps a counter of its
 * own CPU; a writer first moves readers to a slow path through rcu_sync, then blocks new readers
 * and waits for the counters to add up to zero. Readers and writers that must wait sleep on one
 * first-come queue.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/atomic.h>
#include <zorvo/percpu.h>
#include <zorvo/rcu_sync.h>
#include <zorvo/rcuwait.h>
#include <zorvo/wait.h>

struct percpu_rw_semaphore {
	struct rcu_sync rss;                  /* idle while readers may take the fast path */
	unsigned int __percpu *read_count;    /* only the sum over all CPUs means anything */
	struct rcuwait writer;                /* the writer waiting for readers to drain */
	wait_queue_head_t waiters;            /* sleeping readers and writers, first-come */
	atomic_t block;                       /* 1 while a writer holds or has claimed the semaphore */
};

/* A semaphore defined statically, with its counter in the static per-CPU section. */
#define __DEFINE_PERCPU_RWSEM(name, is_static)                                                     \
	static DEFINE_PER_CPU(unsigned int, __percpu_rwsem_rc_##name);                             \
	is_static struct percpu_rw_semaphore name = {                                              \
		__RCU_SYNC_INITIALIZER(name.rss), &__percpu_rwsem_rc_##name, __RCUWAIT_INITIALIZER(name.writer), \
		__WAIT_QUEUE_HEAD_INITIALIZER(name.waiters), ATOMIC_INIT(0)}
#define DEFINE_PERCPU_RWSEM(name) __DEFINE_PERCPU_RWSEM(name, /* not static */)
#define DEFINE_STATIC_PERCPU_RWSEM(name) __DEFINE_PERCPU_RWSEM(name, static)

__BEGIN_C
[[nodiscard]] int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *name, void *key);
void percpu_free_rwsem(struct percpu_rw_semaphore *sem);
bool __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_);
void percpu_down_write(struct percpu_rw_semaphore *sem);
void percpu_up_write(struct percpu_rw_semaphore *sem);
bool percpu_is_read_locked(struct percpu_rw_semaphore *sem);
void percpu_rwsem_wait(struct percpu_rw_semaphore *sem, bool reader);
__END_C

#define percpu_init_rwsem(sem) __percpu_init_rwsem((sem), #sem, nullptr)

/*
 * The kernel is never preempted, so the reader runs on one CPU from the idle test to the
 * increment; the RCU section is what rcu_sync_enter's grace period waits for.
 */
static inline void percpu_down_read(struct percpu_rw_semaphore *sem)
{
	rcu_read_lock();
	if (likely(rcu_sync_is_idle(&sem->rss)))
		this_cpu_inc(*sem->read_count);
	else
		__percpu_down_read(sem, false);
	rcu_read_unlock();
}

static inline bool percpu_down_read_trylock(struct percpu_rw_semaphore *sem)
{
	bool ret = true;

	rcu_read_lock();
	if (likely(rcu_sync_is_idle(&sem->rss)))
		this_cpu_inc(*sem->read_count);
	else
		ret = __percpu_down_read(sem, true);
	rcu_read_unlock();
	return ret;
}

static inline void percpu_up_read(struct percpu_rw_semaphore *sem)
{
	rcu_read_lock();
	if (likely(rcu_sync_is_idle(&sem->rss))) {
		this_cpu_dec(*sem->read_count);
	} else {
		// The writer sums the counters after seeing this decrement, then sleeps or proceeds.
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		this_cpu_dec(*sem->read_count);
		rcuwait_wake_up(&sem->writer);
	}
	rcu_read_unlock();
}
