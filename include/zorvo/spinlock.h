/*
 * Spinning locks. raw_spin_* and spin_* (the same lock here) with the forms that also disable
 * local interrupts (_irq, _irqsave: for data an interrupt handler touches too) or bottom halves
 * (_bh: for data a softirq touches too). Taking one never sleeps and must not be followed by a
 * sleep before the unlock. The reader-writer forms are in rwlock.h, included here.
 *
 * The locking steps are out of line, in one text range (in_lock_functions tells whether an
 * address lies in it); the plain and _irq unlocks are inline: a release store of the locked
 * byte, then, for _irq, enabling interrupts.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/spinlock_types.h>
#include <zorvo/bottom_half.h>
#include <asm/irqflags.h>
#include <asm/qspinlock.h>

/* The out-of-line lock functions live together in the lock text. */
#define __lockfunc __section(".spinlock.text") noinline

__BEGIN_C
void _raw_spin_lock(raw_spinlock_t *lock);
void _raw_spin_lock_bh(raw_spinlock_t *lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock);
int _raw_spin_trylock(raw_spinlock_t *lock);
int _raw_spin_trylock_bh(raw_spinlock_t *lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags);

/* The lock text's bounds (linker script). */
extern char __lock_text_start[], __lock_text_end[];
/* 1 when addr lies in the lock functions' text, else 0. */
int in_lock_functions(unsigned long addr);
__END_C

static inline void raw_spin_lock_init(raw_spinlock_t *lock) { WRITE_ONCE(lock->raw_lock.val, 0U); }
static inline void raw_spin_lock(raw_spinlock_t *lock) { _raw_spin_lock(lock); }
/* The nesting annotation has no effect: there is no lock validator to tell it to. */
static inline void raw_spin_lock_nested(raw_spinlock_t *lock, int subclass)
{
	(void)subclass;
	_raw_spin_lock(lock);
}
static inline void raw_spin_lock_bh(raw_spinlock_t *lock) { _raw_spin_lock_bh(lock); }
static inline void raw_spin_lock_irq(raw_spinlock_t *lock) { _raw_spin_lock_irq(lock); }
static inline int raw_spin_trylock(raw_spinlock_t *lock) { return _raw_spin_trylock(lock); }
static inline int raw_spin_trylock_bh(raw_spinlock_t *lock) { return _raw_spin_trylock_bh(lock); }
static inline void raw_spin_unlock(raw_spinlock_t *lock) { arch_spin_unlock(&lock->raw_lock); }
static inline void raw_spin_unlock_irq(raw_spinlock_t *lock)
{
	arch_spin_unlock(&lock->raw_lock);
	local_irq_enable();
}
static inline void raw_spin_unlock_bh(raw_spinlock_t *lock) { _raw_spin_unlock_bh(lock); }
static inline void raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	_raw_spin_unlock_irqrestore(lock, flags);
}
static inline int raw_spin_is_locked(const raw_spinlock_t *lock) { return arch_spin_is_locked(&lock->raw_lock); }
static inline int raw_spin_is_contended(const raw_spinlock_t *lock)
{
	return arch_spin_is_contended(&lock->raw_lock);
}
#define raw_spin_lock_irqsave(lock, flags) ((flags) = _raw_spin_lock_irqsave(lock))
/* Interrupts off and the lock taken, or interrupts as they were and 0. */
#define raw_spin_trylock_irqsave(lock, flags)                                                          \
	({                                                                                            \
		local_irq_save(flags);                                                                \
		raw_spin_trylock(lock) ? 1 : ({ local_irq_restore(flags); 0; });                      \
	})
#define raw_spin_lock_irqsave_nested(lock, flags, subclass) ((void)(subclass), raw_spin_lock_irqsave(lock, flags))

static inline void spin_lock_init(spinlock_t *lock) { raw_spin_lock_init(&lock->rlock); }
static inline void spin_lock(spinlock_t *lock) { _raw_spin_lock(&lock->rlock); }
static inline void spin_lock_nested(spinlock_t *lock, int subclass) { raw_spin_lock_nested(&lock->rlock, subclass); }
static inline void spin_lock_bh(spinlock_t *lock) { _raw_spin_lock_bh(&lock->rlock); }
static inline void spin_lock_irq(spinlock_t *lock) { _raw_spin_lock_irq(&lock->rlock); }
static inline int spin_trylock(spinlock_t *lock) { return _raw_spin_trylock(&lock->rlock); }
static inline int spin_trylock_bh(spinlock_t *lock) { return _raw_spin_trylock_bh(&lock->rlock); }
static inline void spin_unlock(spinlock_t *lock) { raw_spin_unlock(&lock->rlock); }
static inline void spin_unlock_irq(spinlock_t *lock) { raw_spin_unlock_irq(&lock->rlock); }
static inline void spin_unlock_bh(spinlock_t *lock) { _raw_spin_unlock_bh(&lock->rlock); }
static inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	_raw_spin_unlock_irqrestore(&lock->rlock, flags);
}
static inline int spin_is_locked(const spinlock_t *lock) { return raw_spin_is_locked(&lock->rlock); }
static inline int spin_is_contended(const spinlock_t *lock) { return raw_spin_is_contended(&lock->rlock); }
#define spin_lock_irqsave(lock, flags) ((flags) = _raw_spin_lock_irqsave(&(lock)->rlock))
#define spin_trylock_irqsave(lock, flags) raw_spin_trylock_irqsave(&(lock)->rlock, flags)
#define spin_lock_irqsave_nested(lock, flags, subclass) ((void)(subclass), spin_lock_irqsave(lock, flags))

#include <zorvo/rwlock.h>

/* For lockdep_assert_held (lockdep.h): on one CPU's view, a locked word means held. */
static inline bool lockdep_is_held(const raw_spinlock_t *lock) { return raw_spin_is_locked(lock); }
static inline bool lockdep_is_held(const spinlock_t *lock) { return spin_is_locked(lock); }
