// The out-of-line spinning-lock operations. They all live in the lock text, so that a report of
// where a task waits can step over them (in_lock_functions).
//
// The _irqrestore unlocks enable interrupts only if the saved flags had them on. Taking a spinning
// lock leaves the preemption counter alone; the _bh forms add one bottom-half
// disable to it before locking and remove it, possibly running pending softirqs, after unlocking.
#include <zorvo/compiler.h>
#include <zorvo/spinlock.h>
#include <zorvo/bottom_half.h>
#include <asm/irqflags.h>

extern "C" __lockfunc void _raw_spin_lock(raw_spinlock_t *lock) { arch_spin_lock(&lock->raw_lock); }

extern "C" __lockfunc void _raw_spin_lock_bh(raw_spinlock_t *lock)
{
	__local_bh_disable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
	arch_spin_lock(&lock->raw_lock);
}

extern "C" __lockfunc void _raw_spin_lock_irq(raw_spinlock_t *lock)
{
	local_irq_disable();
	arch_spin_lock(&lock->raw_lock);
}

extern "C" __lockfunc unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	unsigned long flags = arch_local_irq_save();
	arch_spin_lock(&lock->raw_lock);
	return flags;
}

extern "C" __lockfunc int _raw_spin_trylock(raw_spinlock_t *lock) { return arch_spin_trylock(&lock->raw_lock); }

extern "C" __lockfunc int _raw_spin_trylock_bh(raw_spinlock_t *lock)
{
	__local_bh_disable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
	if (arch_spin_trylock(&lock->raw_lock))
		return 1;
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
	return 0;
}

extern "C" __lockfunc void _raw_spin_unlock_bh(raw_spinlock_t *lock)
{
	arch_spin_unlock(&lock->raw_lock);
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
}

extern "C" __lockfunc void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	arch_spin_unlock(&lock->raw_lock);
	arch_local_irq_restore(flags);
}

extern "C" __lockfunc void _raw_read_lock(rwlock_t *lock) { arch_read_lock(&lock->raw_lock); }

extern "C" __lockfunc void _raw_read_lock_bh(rwlock_t *lock)
{
	__local_bh_disable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
	arch_read_lock(&lock->raw_lock);
}

extern "C" __lockfunc void _raw_read_lock_irq(rwlock_t *lock)
{
	local_irq_disable();
	arch_read_lock(&lock->raw_lock);
}

extern "C" __lockfunc unsigned long _raw_read_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags = arch_local_irq_save();
	arch_read_lock(&lock->raw_lock);
	return flags;
}

extern "C" __lockfunc int _raw_read_trylock(rwlock_t *lock) { return arch_read_trylock(&lock->raw_lock); }

extern "C" __lockfunc void _raw_read_unlock_bh(rwlock_t *lock)
{
	arch_read_unlock(&lock->raw_lock);
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
}

extern "C" __lockfunc void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	arch_read_unlock(&lock->raw_lock);
	arch_local_irq_restore(flags);
}

extern "C" __lockfunc void _raw_write_lock(rwlock_t *lock) { arch_write_lock(&lock->raw_lock); }

// The nesting annotation has no effect: there is no lock validator to tell it to.
extern "C" __lockfunc void _raw_write_lock_nested(rwlock_t *lock, int subclass)
{
	(void)subclass;
	arch_write_lock(&lock->raw_lock);
}

extern "C" __lockfunc void _raw_write_lock_bh(rwlock_t *lock)
{
	__local_bh_disable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
	arch_write_lock(&lock->raw_lock);
}

extern "C" __lockfunc void _raw_write_lock_irq(rwlock_t *lock)
{
	local_irq_disable();
	arch_write_lock(&lock->raw_lock);
}

extern "C" __lockfunc unsigned long _raw_write_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags = arch_local_irq_save();
	arch_write_lock(&lock->raw_lock);
	return flags;
}

extern "C" __lockfunc int _raw_write_trylock(rwlock_t *lock) { return arch_write_trylock(&lock->raw_lock); }

extern "C" __lockfunc void _raw_write_unlock_bh(rwlock_t *lock)
{
	arch_write_unlock(&lock->raw_lock);
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
}

extern "C" __lockfunc void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	arch_write_unlock(&lock->raw_lock);
	arch_local_irq_restore(flags);
}

extern "C" int in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__lock_text_start && addr < (unsigned long)__lock_text_end;
}
