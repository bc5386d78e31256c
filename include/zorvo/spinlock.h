/*
 * Spinning locks: raw_spin_* and spin_* with the forms that disable local interrupts. The saving
 * forms store the previous interrupt state in flags for the matching restore.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/spinlock_types.h>
#include <asm/irqflags.h>

/* Not built yet: SMP spinning; while only the boot CPU runs, holding a lock means interrupts off. */
static inline void raw_spin_lock_init(raw_spinlock_t *lock) { lock->locked = 0; }
static inline void raw_spin_lock(raw_spinlock_t *lock)
{
	lock->locked = 1;
	barrier();
}
static inline int raw_spin_trylock(raw_spinlock_t *lock)
{
	if (lock->locked)
		return 0;
	raw_spin_lock(lock);
	return 1;
}
static inline void raw_spin_unlock(raw_spinlock_t *lock)
{
	barrier();
	lock->locked = 0;
}
static inline int raw_spin_is_locked(raw_spinlock_t *lock) { return READ_ONCE(lock->locked) != 0; }
static inline void raw_spin_lock_irq(raw_spinlock_t *lock)
{
	local_irq_disable();
	raw_spin_lock(lock);
}
static inline void raw_spin_unlock_irq(raw_spinlock_t *lock)
{
	raw_spin_unlock(lock);
	local_irq_enable();
}
static inline unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	unsigned long flags = arch_local_irq_save();
	raw_spin_lock(lock);
	return flags;
}
static inline void raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	raw_spin_unlock(lock);
	arch_local_irq_restore(flags);
}
#define raw_spin_lock_irqsave(lock, flags) ((flags) = _raw_spin_lock_irqsave(lock))

static inline void spin_lock_init(spinlock_t *lock) { raw_spin_lock_init(&lock->rlock); }
static inline void spin_lock(spinlock_t *lock) { raw_spin_lock(&lock->rlock); }
static inline int spin_trylock(spinlock_t *lock) { return raw_spin_trylock(&lock->rlock); }
static inline void spin_unlock(spinlock_t *lock) { raw_spin_unlock(&lock->rlock); }
static inline int spin_is_locked(spinlock_t *lock) { return raw_spin_is_locked(&lock->rlock); }
static inline void spin_lock_irq(spinlock_t *lock) { raw_spin_lock_irq(&lock->rlock); }
static inline void spin_unlock_irq(spinlock_t *lock) { raw_spin_unlock_irq(&lock->rlock); }
static inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	raw_spin_unlock_irqrestore(&lock->rlock, flags);
}
#define spin_lock_irqsave(lock, flags) ((flags) = _raw_spin_lock_irqsave(&(lock)->rlock))
