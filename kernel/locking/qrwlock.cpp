// The contended paths of the queued reader-writer lock. Contended readers and writers queue on the
// lock's wait_lock, so they are served in arrival order and a waiting writer is not starved by a
// stream of new readers; a reader in interrupt context is the exception, so that a handler can
// take a read lock the code it interrupted already holds.
#include <zorvo/compiler.h>
#include <zorvo/preempt.h>
#include <asm/qrwlock.h>
#include <asm/special_insns.h>
#include <trace/events/lock.h>

static __always_inline void qrw_wait_writer_gone(struct qrwlock *lock)
{
	while (__atomic_load_n(&lock->wlocked, __ATOMIC_ACQUIRE))
		cpu_relax();
}

// The caller has already added its reader unit, and found a writer holding or waiting.
extern "C" void queued_read_lock_slowpath(struct qrwlock *lock)
{
	if (unlikely(in_interrupt())) {
		// Keep the unit: only a holding writer, not a waiting one, stops this reader.
		qrw_wait_writer_gone(lock);
		return;
	}
	__atomic_fetch_sub(&lock->cnts, QRW_READER_UNIT, __ATOMIC_RELAXED);
	trace_contention_begin(lock, CONTENTION_SPIN | CONTENTION_READ);
	arch_spin_lock(&lock->wait_lock);
	__atomic_fetch_add(&lock->cnts, QRW_READER_UNIT, __ATOMIC_RELAXED);
	qrw_wait_writer_gone(lock);
	arch_spin_unlock(&lock->wait_lock);
	trace_contention_end(lock, 0);
}

extern "C" void queued_write_lock_slowpath(struct qrwlock *lock)
{
	trace_contention_begin(lock, CONTENTION_SPIN | CONTENTION_WRITE);
	arch_spin_lock(&lock->wait_lock);

	u32 cnts = 0;
	if (!__atomic_compare_exchange_n(&lock->cnts, &cnts, QRW_WRITER_HELD, false, __ATOMIC_ACQUIRE,
	                                 __ATOMIC_RELAXED)) {
		// Announce the writer, so new readers queue behind it, then wait for the readers to drain.
		__atomic_fetch_or(&lock->cnts, QRW_WRITER_WAITING, __ATOMIC_RELAXED);
		for (;;) {
			while (__atomic_load_n(&lock->cnts, __ATOMIC_RELAXED) != QRW_WRITER_WAITING)
				cpu_relax();
			cnts = QRW_WRITER_WAITING;
			if (__atomic_compare_exchange_n(&lock->cnts, &cnts, QRW_WRITER_HELD, false,
			                                __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
				break;
		}
	}

	arch_spin_unlock(&lock->wait_lock);
	trace_contention_end(lock, 0);
}
