/* Sleeping mutual-exclusion locks. */
#pragma once
#include <zorvo/compiler.h>

/* Not built yet: waiting; nothing sleeps yet, so a mutex only records that it is held. */
struct mutex {
	int locked;
};

#define __MUTEX_INITIALIZER(name) {0}
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

static inline void __mutex_init(struct mutex *lock, const char *, void *) { lock->locked = 0; }
#define mutex_init(lock) __mutex_init((lock), #lock, nullptr)
static inline void mutex_lock(struct mutex *lock) { lock->locked = 1; }
static inline int mutex_trylock(struct mutex *lock)
{
	if (lock->locked)
		return 0;
	lock->locked = 1;
	return 1;
}
static inline void mutex_unlock(struct mutex *lock) { lock->locked = 0; }
static inline bool mutex_is_locked(struct mutex *lock) { return READ_ONCE(lock->locked) != 0; }
