/*
 * Reader-writer spinning locks: any number of readers or one writer. A waiting writer holds back
 * readers that arrive after it, except readers in interrupt context, which may take a read lock
 * the interrupted code already holds. A writer must not recurse. Included by spinlock.h.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/rwlock_types.h>
#include <asm/irqflags.h>
#include <asm/qrwlock.h>

__BEGIN_C
void _raw_read_lock(rwlock_t *lock);
void _raw_read_lock_bh(rwlock_t *lock);
void _raw_read_lock_irq(rwlock_t *lock);
unsigned long _raw_read_lock_irqsave(rwlock_t *lock);
int _raw_read_trylock(rwlock_t *lock);
void _raw_read_unlock_bh(rwlock_t *lock);
void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags);

void _raw_write_lock(rwlock_t *lock);
void _raw_write_lock_nested(rwlock_t *lock, int subclass);
void _raw_write_lock_bh(rwlock_t *lock);
void _raw_write_lock_irq(rwlock_t *lock);
unsigned long _raw_write_lock_irqsave(rwlock_t *lock);
int _raw_write_trylock(rwlock_t *lock);
void _raw_write_unlock_bh(rwlock_t *lock);
void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags);
__END_C

static inline void rwlock_init(rwlock_t *lock)
{
	WRITE_ONCE(lock->raw_lock.cnts, 0U);
	WRITE_ONCE(lock->raw_lock.wait_lock.val, 0U);
}

static inline void read_lock(rwlock_t *lock) { _raw_read_lock(lock); }
static inline void read_lock_bh(rwlock_t *lock) { _raw_read_lock_bh(lock); }
static inline void read_lock_irq(rwlock_t *lock) { _raw_read_lock_irq(lock); }
static inline int read_trylock(rwlock_t *lock) { return _raw_read_trylock(lock); }
static inline void read_unlock(rwlock_t *lock) { arch_read_unlock(&lock->raw_lock); }
static inline void read_unlock_irq(rwlock_t *lock)
{
	arch_read_unlock(&lock->raw_lock);
	local_irq_enable();
}
static inline void read_unlock_bh(rwlock_t *lock) { _raw_read_unlock_bh(lock); }
static inline void read_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	_raw_read_unlock_irqrestore(lock, flags);
}
#define read_lock_irqsave(lock, flags) ((flags) = _raw_read_lock_irqsave(lock))

static inline void write_lock(rwlock_t *lock) { _raw_write_lock(lock); }
static inline void write_lock_nested(rwlock_t *lock, int subclass) { _raw_write_lock_nested(lock, subclass); }
static inline void write_lock_bh(rwlock_t *lock) { _raw_write_lock_bh(lock); }
static inline void write_lock_irq(rwlock_t *lock) { _raw_write_lock_irq(lock); }
static inline int write_trylock(rwlock_t *lock) { return _raw_write_trylock(lock); }
static inline void write_unlock(rwlock_t *lock) { arch_write_unlock(&lock->raw_lock); }
static inline void write_unlock_irq(rwlock_t *lock)
{
	arch_write_unlock(&lock->raw_lock);
	local_irq_enable();
}
static inline void write_unlock_bh(rwlock_t *lock) { _raw_write_unlock_bh(lock); }
static inline void write_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	_raw_write_unlock_irqrestore(lock, flags);
}
#define write_lock_irqsave(lock, flags) ((flags) = _raw_write_lock_irqsave(lock))

/* Held by anyone, readers or a writer (a merely waiting writer does not count). */
static inline int rwlock_is_locked(const rwlock_t *lock) { return queued_rwlock_is_locked(&lock->raw_lock); }
static inline int rwlock_is_write_locked(const rwlock_t *lock)
{
	return __atomic_load_n(&lock->raw_lock.wlocked, __ATOMIC_RELAXED) == QRW_WRITER_HELD;
}
static inline int rwlock_is_read_locked(const rwlock_t *lock)
{
	return (queued_rw_read(&lock->raw_lock) >> QRW_READER_SHIFT) != 0;
}

/* For lockdep_assert_held and its _write/_read forms (lockdep.h). */
static inline bool lockdep_is_held(const rwlock_t *lock) { return rwlock_is_locked(lock); }
static inline bool lockdep_is_held_write(const rwlock_t *lock) { return rwlock_is_write_locked(lock); }
static inline bool lockdep_is_held_read(const rwlock_t *lock) { return rwlock_is_read_locked(lock); }
