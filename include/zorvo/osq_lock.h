/*
 * The optimistic spin queue: a queue of CPUs spinning on a sleeping lock's owner, so that only
 * the one at its head polls the lock word. Each CPU has one node (per-CPU osq_node).
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/atomic.h>

struct optimistic_spin_node {
	struct optimistic_spin_node *next, *prev;
	int locked; /* 1 once the predecessor passed the queue lock on */
	int cpu;    /* CPU number + 1 */
};

struct optimistic_spin_queue {
	atomic_t tail; /* CPU number + 1 of the last queued spinner; 0 = free */
};

#define OSQ_UNLOCKED_VAL 0
#define OSQ_LOCK_UNLOCKED {ATOMIC_INIT(OSQ_UNLOCKED_VAL)}

static inline void osq_lock_init(struct optimistic_spin_queue *lock) { atomic_set(&lock->tail, OSQ_UNLOCKED_VAL); }
static inline bool osq_is_locked(struct optimistic_spin_queue *lock)
{
	return atomic_read(&lock->tail) != OSQ_UNLOCKED_VAL;
}

__BEGIN_C
bool osq_lock(struct optimistic_spin_queue *lock);
void osq_unlock(struct optimistic_spin_queue *lock);
__END_C
