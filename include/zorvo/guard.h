/*
 * Scope guards over the lock API: the constructor takes the lock, the destructor releases it, so
 * a function with several exits cannot leave by one that forgets the unlock. A guard only pairs
 * the C calls (same names, same order, same saved flags); it adds no state and no checks.
 *
 *   spin_guard g(&zone->lock);            spin_lock ... spin_unlock
 *   spin_irqsave_guard g(&zone->lock);    spin_lock_irqsave ... spin_unlock_irqrestore
 *   irqsave_guard g;                      local_irq_save ... local_irq_restore
 *
 * Another lock kind joins with one line beside its C API, e.g. for a sleeping lock:
 *   using mutex_guard = lock_guard<struct mutex, mutex_lock, mutex_unlock>;
 * and a kind whose lock call returns saved state (flags) uses flags_lock_guard.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/spinlock.h>
#include <zorvo/bottom_half.h>
#include <asm/irqflags.h>

template <typename L, void (*Lock)(L *), void (*Unlock)(L *)>
class [[nodiscard]] lock_guard {
public:
	[[nodiscard]] explicit lock_guard(L *lock) : lock_(lock) { Lock(lock); }
	~lock_guard() { Unlock(lock_); }
	lock_guard(const lock_guard &) = delete;
	lock_guard &operator=(const lock_guard &) = delete;

private:
	L *lock_;
};

template <typename L, unsigned long (*Lock)(L *), void (*Unlock)(L *, unsigned long)>
class [[nodiscard]] flags_lock_guard {
public:
	[[nodiscard]] explicit flags_lock_guard(L *lock) : lock_(lock), flags_(Lock(lock)) {}
	~flags_lock_guard() { Unlock(lock_, flags_); }
	flags_lock_guard(const flags_lock_guard &) = delete;
	flags_lock_guard &operator=(const flags_lock_guard &) = delete;

private:
	L *lock_;
	unsigned long flags_;
};

namespace guard_detail {
/* The saving lock calls are macros (they assign to their flags argument); these are the same
 * calls as functions. */
static inline unsigned long spin_lock_irqsave_fn(spinlock_t *l) { return _raw_spin_lock_irqsave(&l->rlock); }
static inline unsigned long read_lock_irqsave_fn(rwlock_t *l) { return _raw_read_lock_irqsave(l); }
static inline unsigned long write_lock_irqsave_fn(rwlock_t *l) { return _raw_write_lock_irqsave(l); }
} // namespace guard_detail

using raw_spin_guard = lock_guard<raw_spinlock_t, raw_spin_lock, raw_spin_unlock>;
using raw_spin_irq_guard = lock_guard<raw_spinlock_t, raw_spin_lock_irq, raw_spin_unlock_irq>;
using raw_spin_irqsave_guard = flags_lock_guard<raw_spinlock_t, _raw_spin_lock_irqsave, raw_spin_unlock_irqrestore>;

using spin_guard = lock_guard<spinlock_t, spin_lock, spin_unlock>;
using spin_irq_guard = lock_guard<spinlock_t, spin_lock_irq, spin_unlock_irq>;
using spin_bh_guard = lock_guard<spinlock_t, spin_lock_bh, spin_unlock_bh>;
using spin_irqsave_guard = flags_lock_guard<spinlock_t, guard_detail::spin_lock_irqsave_fn, spin_unlock_irqrestore>;

using read_guard = lock_guard<rwlock_t, read_lock, read_unlock>;
using read_irqsave_guard = flags_lock_guard<rwlock_t, guard_detail::read_lock_irqsave_fn, read_unlock_irqrestore>;
using write_guard = lock_guard<rwlock_t, write_lock, write_unlock>;
using write_irq_guard = lock_guard<rwlock_t, write_lock_irq, write_unlock_irq>;
using write_irqsave_guard = flags_lock_guard<rwlock_t, guard_detail::write_lock_irqsave_fn, write_unlock_irqrestore>;

/* Local interrupts off for the scope (irq_guard turns them back on unconditionally; irqsave_guard
 * restores what it found). */
class [[nodiscard]] irq_guard {
public:
	irq_guard() { local_irq_disable(); }
	~irq_guard() { local_irq_enable(); }
	irq_guard(const irq_guard &) = delete;
	irq_guard &operator=(const irq_guard &) = delete;
};

class [[nodiscard]] irqsave_guard {
public:
	irqsave_guard() : flags_(arch_local_irq_save()) {}
	~irqsave_guard() { arch_local_irq_restore(flags_); }
	irqsave_guard(const irqsave_guard &) = delete;
	irqsave_guard &operator=(const irqsave_guard &) = delete;

private:
	unsigned long flags_;
};

/* Bottom halves off for the scope. */
class [[nodiscard]] bh_guard {
public:
	bh_guard() { local_bh_disable(); }
	~bh_guard() { local_bh_enable(); }
	bh_guard(const bh_guard &) = delete;
	bh_guard &operator=(const bh_guard &) = delete;
};
