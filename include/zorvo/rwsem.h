/* Sleeping read-write semaphores: many readers or one writer. */
#pragma once
#include <zorvo/compiler.h>

/* Not built yet: waiting; nothing sleeps yet, so the semaphore only counts its holders. */
struct rw_semaphore {
	long count; /* readers holding it, or -1 while a writer does */
};

#define __RWSEM_INITIALIZER(name) {0}
#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

static inline void init_rwsem(struct rw_semaphore *sem) { sem->count = 0; }
static inline void down_read(struct rw_semaphore *sem) { sem->count++; }
static inline int down_read_trylock(struct rw_semaphore *sem)
{
	if (sem->count < 0)
		return 0;
	sem->count++;
	return 1;
}
static inline void up_read(struct rw_semaphore *sem) { sem->count--; }
static inline void down_write(struct rw_semaphore *sem) { sem->count = -1; }
static inline int down_write_trylock(struct rw_semaphore *sem)
{
	if (sem->count)
		return 0;
	sem->count = -1;
	return 1;
}
static inline void up_write(struct rw_semaphore *sem) { sem->count = 0; }
static inline int rwsem_is_locked(struct rw_semaphore *sem) { return sem->count != 0; }
