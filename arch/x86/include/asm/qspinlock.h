/*
 * Queued spinlock: the uncontended lock is one compare-and-swap of the word from 0 to
 * QSPIN_HELD, the unlock one release store of 0 into the locked byte. Everything else happens
 * in the contended path, reached through the paravirtual lock operations so that a hypervisor
 * guest can put a halting path there instead of the native spinning one.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/qspinlock_types.h>
#include <asm/special_insns.h>

struct pv_lock_ops {
	void (*queued_spin_lock_slowpath)(struct qspinlock *lock, u32 val);
	/* Must preserve every register but the result register (inline unlock sites assume so). */
	void (*queued_spin_unlock)(struct qspinlock *lock);
	/* Halt this virtual CPU until kicked, unless *ptr no longer holds val. */
	void (*wait)(u8 *ptr, u8 val);
	void (*kick)(int cpu);
	bool (*vcpu_is_preempted)(long cpu);
};

__BEGIN_C
extern struct pv_lock_ops pv_lock_ops;
/* Plain test-and-set locking, for a hypervisor that may preempt a queued waiter's virtual CPU. */
extern bool virt_tas_switch;

void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
void native_queued_spin_unlock(struct qspinlock *lock);
__END_C

/* The virtual CPU cpu is not on a physical one now: spinning on a task it runs is wasted. */
static inline bool vcpu_is_preempted(long cpu) { return pv_lock_ops.vcpu_is_preempted(cpu); }

static __always_inline u32 queued_spin_read(const struct qspinlock *lock)
{
	return __atomic_load_n(&lock->val, __ATOMIC_RELAXED);
}

static __always_inline bool queued_spin_is_locked(const struct qspinlock *lock)
{
	return queued_spin_read(lock) != 0;
}

/* Anyone waiting besides the holder (a pending waiter or a queue)? */
static __always_inline bool queued_spin_is_contended(const struct qspinlock *lock)
{
	return (queued_spin_read(lock) & ~QSPIN_LOCKED_MASK) != 0;
}

/* Compare-and-swap of the whole word from *old to val, with acquire order; on failure *old holds
 * the value seen. */
static __always_inline bool queued_spin_try_cmpxchg(struct qspinlock *lock, u32 *old, u32 val)
{
	return __atomic_compare_exchange_n(&lock->val, old, val, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static __always_inline int queued_spin_trylock(struct qspinlock *lock)
{
	u32 val = queued_spin_read(lock);
	if (unlikely(val))
		return 0;
	return queued_spin_try_cmpxchg(lock, &val, QSPIN_HELD);
}

static __always_inline void queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	pv_lock_ops.queued_spin_lock_slowpath(lock, val);
}

static __always_inline void queued_spin_lock(struct qspinlock *lock)
{
	u32 val = 0;
	if (likely(queued_spin_try_cmpxchg(lock, &val, QSPIN_HELD)))
		return;
	queued_spin_lock_slowpath(lock, val);
}

/*
 * Not built yet: paravirtual spinlocks; no guest set-up installs a halting unlock, so every
 * unlock site is the native release store of the locked byte rather than a call through
 * pv_lock_ops.queued_spin_unlock.
 */
static __always_inline void queued_spin_unlock(struct qspinlock *lock)
{
	__atomic_store_n(&lock->locked, (u8)0, __ATOMIC_RELEASE);
}

#define arch_spin_is_locked(l) queued_spin_is_locked(l)
#define arch_spin_is_contended(l) queued_spin_is_contended(l)
#define arch_spin_lock(l) queued_spin_lock(l)
#define arch_spin_trylock(l) queued_spin_trylock(l)
#define arch_spin_unlock(l) queued_spin_unlock(l)
