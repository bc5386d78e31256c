// Host stand-in for rw-semaphores, for tested files that use them on one thread: the count word
// as the real fast paths leave it; waiting would never end, so it is a test failure. Tests of the
// semaphore itself link kernel/locking/rwsem.cpp, which then takes the place of this file.
#include <gtest/gtest.h> /* before the kernel's headers, whose signal names it must not see */
#include <zorvo/rwsem.h>

extern "C" void __init_rwsem(struct rw_semaphore *sem, const char *, void *)
{
	atomic_long_set(&sem->count, 0);
	atomic_long_set(&sem->owner, 0);
	INIT_LIST_HEAD(&sem->wait_list);
}

extern "C" int down_read_trylock(struct rw_semaphore *sem)
{
	long c = atomic_long_read(&sem->count);
	if (c & RWS_WRITER)
		return 0;
	atomic_long_add(RWS_READER_UNIT, &sem->count);
	return 1;
}

extern "C" void down_read(struct rw_semaphore *sem)
{
	if (!down_read_trylock(sem))
		ADD_FAILURE() << "down_read of a write-held semaphore on a single-threaded host test";
}

extern "C" void up_read(struct rw_semaphore *sem) { atomic_long_sub(RWS_READER_UNIT, &sem->count); }

extern "C" int down_write_trylock(struct rw_semaphore *sem)
{
	long zero = 0;
	return atomic_long_try_cmpxchg(&sem->count, &zero, RWS_WRITER);
}

extern "C" void down_write(struct rw_semaphore *sem)
{
	if (!down_write_trylock(sem))
		ADD_FAILURE() << "down_write of a held semaphore on a single-threaded host test";
}

extern "C" void up_write(struct rw_semaphore *sem) { atomic_long_sub(RWS_WRITER, &sem->count); }
