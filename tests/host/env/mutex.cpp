// Host stand-in for mutexes, for tested files that only take and release them on one thread: the
// owner is the boot task's stand-in (current, unless a test switches tasks), read without going
// through the per-CPU block, which some tests point elsewhere. Taking a held mutex is a test
// failure (it would sleep forever). Tests of the mutex itself link kernel/locking/mutex.cpp,
// which then takes the place of this file.
#include <gtest/gtest.h> /* before the kernel's headers, whose signal names it must not see */
#include <zorvo/mutex.h>
#include "host_sched.h"

extern "C" void __mutex_init(struct mutex *lock, const char *, void *)
{
	atomic_long_set(&lock->owner, 0);
	INIT_LIST_HEAD(&lock->wait_list);
}

extern "C" int mutex_trylock(struct mutex *lock)
{
	long zero = 0;
	return atomic_long_try_cmpxchg(&lock->owner, &zero, (long)&host_boot_task);
}

extern "C" void mutex_lock(struct mutex *lock)
{
	if (!mutex_trylock(lock))
		ADD_FAILURE() << "mutex_lock of a held mutex on a single-threaded host test";
}

extern "C" int mutex_lock_interruptible(struct mutex *lock)
{
	mutex_lock(lock);
	return 0;
}

extern "C" int mutex_lock_killable(struct mutex *lock)
{
	mutex_lock(lock);
	return 0;
}

extern "C" void mutex_unlock(struct mutex *lock)
{
	EXPECT_TRUE(mutex_is_locked(lock)) << "mutex_unlock of a free mutex";
	atomic_long_set(&lock->owner, 0);
}
