/*
 * Sleeping mutual-exclusion locks with an owner: one holder at a time, process context only,
 * released by the task that took it. A contender spins while the owner runs on another CPU,
 * then sleeps in arrival order.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/mutex_types.h>
#include <zorvo/guard.h>
#include <asm/current.h>

__BEGIN_C
void __mutex_init(struct mutex *lock, const char *name, void *key);
void mutex_lock(struct mutex *lock);
[[nodiscard]] int mutex_lock_interruptible(struct mutex *lock);
[[nodiscard]] int mutex_lock_killable(struct mutex *lock);
void mutex_lock_io(struct mutex *lock);
[[nodiscard]] int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock);
__END_C

#define mutex_init(lock) __mutex_init((lock), #lock, nullptr)

static inline struct task_struct *__mutex_owner(struct mutex *lock)
{
	return (struct task_struct *)(atomic_long_read(&lock->owner) & ~MTX_FLAGS);
}

/* 1 while a task holds the lock; flags alone do not count. */
static inline bool mutex_is_locked(struct mutex *lock) { return __mutex_owner(lock) != nullptr; }

/* For lockdep_assert_held: the calling task holds it. */
static inline bool lockdep_is_held(struct mutex *lock) { return __mutex_owner(lock) == get_current(); }

/* Scope guard: mutex_guard g(&lock); */
using mutex_guard = lock_guard<struct mutex, mutex_lock, mutex_unlock>;
