/*
 * Counting semaphores: a count of free units under a raw spin lock; a waiter sleeps first-come
 * and up() hands a unit straight to the oldest waiter instead of raising the count.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/list.h>
#include <zorvo/spinlock.h>

struct semaphore {
	raw_spinlock_t lock;
	unsigned int count;          /* free units, protected by lock */
	struct list_head wait_list;  /* semaphore_waiter, oldest first, protected by lock */
};

#define __SEMAPHORE_INITIALIZER(name, n)                                                           \
	{ __RAW_SPIN_LOCK_UNLOCKED((name).lock), (n), LIST_HEAD_INIT((name).wait_list) }
#define DEFINE_SEMAPHORE(name, n) struct semaphore name = __SEMAPHORE_INITIALIZER(name, n)

static inline void sema_init(struct semaphore *sem, int val)
{
	raw_spin_lock_init(&sem->lock);
	sem->count = (unsigned int)val;
	INIT_LIST_HEAD(&sem->wait_list);
}

__BEGIN_C
void down(struct semaphore *sem);
[[nodiscard]] int down_interruptible(struct semaphore *sem);
[[nodiscard]] int down_killable(struct semaphore *sem);
/* 0 when the unit was taken, 1 when it was not: the reverse of the other trylocks. */
[[nodiscard]] int down_trylock(struct semaphore *sem);
[[nodiscard]] int down_timeout(struct semaphore *sem, long jiffies);
void up(struct semaphore *sem);
__END_C
