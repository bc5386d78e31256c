// The contended path of the queued spinlock.
//
// A second contender sets the pending bit and spins on the locked byte without touching any queue
// node; everyone after it joins a queue of per-CPU nodes by swapping the tail code into the word,
// and spins on its own node until its predecessor makes it the queue head. The head then waits for
// the holder and the pending waiter to leave and takes the lock, clearing the tail if nobody queued
// behind it. Release therefore moves one cache line to exactly one waiter.
#include <zorvo/compiler.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/smp.h>
#include <asm/qspinlock.h>
#include <asm/special_insns.h>
#include <trace/events/lock.h>
#include "qspinlock.h"

static_assert(NR_CPUS <= QSPIN_TAIL_MAX_CPUS);

DEFINE_PER_CPU_ALIGNED(struct qnode, qnodes[QSPIN_NODE_LEVELS]);

static __always_inline u32 qspin_read_acquire(struct qspinlock *lock)
{
	return __atomic_load_n(&lock->val, __ATOMIC_ACQUIRE);
}

// Sets the pending bit with a locked bit-test-and-set; returns its previous value.
static __always_inline u32 qspin_test_and_set_pending(struct qspinlock *lock)
{
	bool old;
	asm volatile("lock btsl %2, %1" : "=@ccc"(old), "+m"(lock->val) : "Ir"(QSPIN_PENDING_SHIFT) : "memory");
	return old;
}

// Swaps the tail half for tail (a 32-bit code); returns the previous code, in the same form.
static __always_inline u32 qspin_xchg_tail(struct qspinlock *lock, u32 tail)
{
	u16 old = __atomic_exchange_n(&lock->tail, (u16)(tail >> QSPIN_TAIL_IDX_SHIFT), __ATOMIC_RELEASE);
	return (u32)old << QSPIN_TAIL_IDX_SHIFT;
}

static __always_inline void prefetchw(const void *p) { __builtin_prefetch(p, 1); }

// Takes the lock by test-and-set alone: no queue, unfair, but needs no node.
static void qspin_tas_lock(struct qspinlock *lock)
{
	for (;;) {
		u32 val = queued_spin_read(lock);
		if (!val && queued_spin_try_cmpxchg(lock, &val, QSPIN_HELD))
			return;
		cpu_relax();
	}
}

extern "C" void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	if (unlikely(READ_ONCE(virt_tas_switch))) {
		qspin_tas_lock(lock);
		return;
	}

	// A pending waiter is turning itself into the holder: give it a moment rather than queue.
	if (val == QSPIN_PENDING_ONLY) {
		int loops = QSPIN_PENDING_WAIT_LOOPS;
		while ((val = queued_spin_read(lock)) == QSPIN_PENDING_ONLY && loops--)
			cpu_relax();
	}

	if (!(val & ~QSPIN_LOCKED_MASK)) {
		u32 old_pending = qspin_test_and_set_pending(lock);
		val = (queued_spin_read(lock) & ~QSPIN_PENDING_MASK) | (old_pending << QSPIN_PENDING_SHIFT);
		if (!(val & ~QSPIN_LOCKED_MASK)) {
			// Pending waiter: wait for the holder, then turn pending into locked in one store.
			if (val & QSPIN_LOCKED_MASK)
				while (__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE))
					cpu_relax();
			__atomic_store_n(&lock->locked_pending, (u16)QSPIN_HELD, __ATOMIC_RELAXED);
			return;
		}
		// Someone else was pending or queued meanwhile: undo our bit, if it was ours, and queue.
		if (!old_pending)
			__atomic_store_n(&lock->pending, (u8)0, __ATOMIC_RELAXED);
	}

	struct mcs_spinlock *node = this_cpu_ptr(&qnodes[0].mcs);
	unsigned int idx = (unsigned int)node->count++;
	u32 tail = qspin_encode_tail(smp_processor_id(), idx);
	trace_contention_begin(lock, CONTENTION_SPIN);

	struct mcs_spinlock *next = nullptr;
	if (unlikely(idx >= QSPIN_NODE_LEVELS)) {
		// Every node of this CPU is in use by the contexts this one interrupted.
		qspin_tas_lock(lock);
		goto release;
	}

	node = this_cpu_ptr(&qnodes[idx].mcs);
	// The level count must be visible before the node is used: an interrupt on this CPU that
	// contends would otherwise pick the same node.
	barrier();
	node->locked = 0;
	node->next = nullptr;

	// Touching the node may have taken a cache miss; the lock may be free by now.
	val = 0;
	if (queued_spin_read(lock) == 0 && queued_spin_try_cmpxchg(lock, &val, QSPIN_HELD))
		goto release;

	{
		u32 old = qspin_xchg_tail(lock, tail);
		if (old & QSPIN_TAIL_MASK) {
			struct mcs_spinlock *prev = qspin_decode_tail(old);
			__atomic_store_n(&prev->next, node, __ATOMIC_RELEASE);
			while (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
				cpu_relax();
			next = __atomic_load_n(&node->next, __ATOMIC_RELAXED);
			if (next)
				prefetchw(next);
		}
	}

	// Head of the queue: wait for the holder and any pending waiter to leave.
	while ((val = qspin_read_acquire(lock)) & QSPIN_LOCKED_PENDING_MASK)
		cpu_relax();

	// Last in the queue: take the lock and clear the tail in one step.
	if ((val & QSPIN_TAIL_MASK) == tail) {
		if (queued_spin_try_cmpxchg(lock, &val, QSPIN_HELD))
			goto release;
	}
	// Others queued behind: take the lock, then pass the head to the successor once it has linked.
	__atomic_store_n(&lock->locked, (u8)QSPIN_HELD, __ATOMIC_RELAXED);
	if (!next)
		while (!(next = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE)))
			cpu_relax();
	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);

release:
	trace_contention_end(lock, 0);
	this_cpu_dec(qnodes[0].mcs.count);
}

extern "C" void native_queued_spin_unlock(struct qspinlock *lock)
{
	__atomic_store_n(&lock->locked, (u8)0, __ATOMIC_RELEASE);
}
