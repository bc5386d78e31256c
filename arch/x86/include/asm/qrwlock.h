/*
 * Queued reader-writer lock: a reader adds one reader unit and is in unless a writer holds or
 * waits; a writer swaps the count from 0 to QRW_WRITER_HELD. Contended lockers of either kind
 * queue on wait_lock, so they are served in arrival order (readers in interrupt context excepted).
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/qrwlock_types.h>
#include <asm/qspinlock.h>

__BEGIN_C
void queued_read_lock_slowpath(struct qrwlock *lock);
void queued_write_lock_slowpath(struct qrwlock *lock);
__END_C

static __always_inline u32 queued_rw_read(const struct qrwlock *lock)
{
	return __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);
}

static __always_inline int queued_read_trylock(struct qrwlock *lock)
{
	if (unlikely(queued_rw_read(lock) & QRW_WRITER_MASK))
		return 0;
	u32 cnts = __atomic_fetch_add(&lock->cnts, QRW_READER_UNIT, __ATOMIC_ACQUIRE);
	if (likely(!(cnts & QRW_WRITER_MASK)))
		return 1;
	__atomic_fetch_sub(&lock->cnts, QRW_READER_UNIT, __ATOMIC_RELAXED);
	return 0;
}

static __always_inline int queued_write_trylock(struct qrwlock *lock)
{
	u32 cnts = queued_rw_read(lock);
	if (unlikely(cnts))
		return 0;
	return __atomic_compare_exchange_n(&lock->cnts, &cnts, QRW_WRITER_HELD, false, __ATOMIC_ACQUIRE,
	                                   __ATOMIC_RELAXED);
}

static __always_inline void queued_read_lock(struct qrwlock *lock)
{
	u32 cnts = __atomic_fetch_add(&lock->cnts, QRW_READER_UNIT, __ATOMIC_ACQUIRE);
	if (likely(!(cnts & QRW_WRITER_MASK)))
		return;
	queued_read_lock_slowpath(lock);
}

static __always_inline void queued_write_lock(struct qrwlock *lock)
{
	u32 cnts = 0;
	if (likely(__atomic_compare_exchange_n(&lock->cnts, &cnts, QRW_WRITER_HELD, false, __ATOMIC_ACQUIRE,
	                                       __ATOMIC_RELAXED)))
		return;
	queued_write_lock_slowpath(lock);
}

static __always_inline void queued_read_unlock(struct qrwlock *lock)
{
	__atomic_fetch_sub(&lock->cnts, QRW_READER_UNIT, __ATOMIC_RELEASE);
}

static __always_inline void queued_write_unlock(struct qrwlock *lock)
{
	__atomic_store_n(&lock->wlocked, (u8)0, __ATOMIC_RELEASE);
}

/* Held by readers or a writer; a writer that only waits does not hold it. */
static __always_inline bool queued_rwlock_is_locked(const struct qrwlock *lock)
{
	return (queued_rw_read(lock) & ~QRW_WRITER_WAITING) != 0;
}

#define arch_read_lock(l) queued_read_lock(l)
#define arch_write_lock(l) queued_write_lock(l)
#define arch_read_trylock(l) queued_read_trylock(l)
#define arch_write_trylock(l) queued_write_trylock(l)
#define arch_read_unlock(l) queued_read_unlock(l)
#define arch_write_unlock(l) queued_write_unlock(l)
