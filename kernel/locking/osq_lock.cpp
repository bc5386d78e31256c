// The optimistic spin queue: spinners wait in line on their own CPU's node; the head of the line
// is the one that polls the lock owner. A spinner that must give up unlinks itself.
#include <zorvo/osq_lock.h>
#include <zorvo/percpu.h>
#include <zorvo/sched.h>
#include <zorvo/smp.h>
#include <asm/special_insns.h>

static DEFINE_PER_CPU_ALIGNED(struct optimistic_spin_node, osq_node);

static inline int encode_cpu(int cpu) { return cpu + 1; }

static inline struct optimistic_spin_node *decode_cpu(int encoded) { return per_cpu_ptr(&osq_node, encoded - 1); }

static inline int node_cpu(struct optimistic_spin_node *node) { return node->cpu - 1; }

static inline int tail_read(struct optimistic_spin_queue *lock) { return atomic_read(&lock->tail); }

static inline bool tail_cmpxchg(struct optimistic_spin_queue *lock, int old, int new_)
{
	return atomic_try_cmpxchg(&lock->tail, &old, new_);
}

static inline bool next_cmpxchg(struct optimistic_spin_node **p, struct optimistic_spin_node *old,
                                struct optimistic_spin_node *new_)
{
	return __atomic_compare_exchange_n(p, &old, new_, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

static inline struct optimistic_spin_node *next_take(struct optimistic_spin_node *node)
{
	return __atomic_exchange_n(&node->next, nullptr, __ATOMIC_ACQ_REL);
}

/*
 * Step B of leaving the queue (and of unlocking): wait for a stable successor. Returns null when
 * this node was the last one and `tail` went back to `old_cpu` (the predecessor's code, or 0).
 */
static struct optimistic_spin_node *osq_wait_next(struct optimistic_spin_queue *lock,
                                                  struct optimistic_spin_node *node, int old_cpu)
{
	int curr = node->cpu;

	for (;;) {
		if (tail_read(lock) == curr && tail_cmpxchg(lock, curr, old_cpu))
			return nullptr;
		if (READ_ONCE(node->next)) {
			struct optimistic_spin_node *next = next_take(node);
			if (next)
				return next;
		}
		cpu_relax();
	}
}

extern "C" bool osq_lock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node = this_cpu_ptr(&osq_node);
	struct optimistic_spin_node *prev, *next;
	int curr = encode_cpu(smp_processor_id());

	node->locked = 0;
	node->next = nullptr;
	node->cpu = curr;

	int old = atomic_xchg(&lock->tail, curr);
	if (old == OSQ_UNLOCKED_VAL)
		return true;

	prev = decode_cpu(old);
	node->prev = prev;
	// prev must be set before we are visible to the predecessor's unqueue.
	__atomic_store_n(&prev->next, node, __ATOMIC_RELEASE);

	for (;;) {
		if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			return true;
		if (need_resched() || vcpu_is_preempted(node_cpu(READ_ONCE(node->prev))))
			break;
		cpu_relax();
	}

	// Step A: unlink from prev, unless the lock is passed to us meanwhile.
	for (;;) {
		if (READ_ONCE(prev->next) == node && next_cmpxchg(&prev->next, node, nullptr))
			break;
		if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			return true;
		cpu_relax();
		// A predecessor's own unqueue may have given us a new prev.
		prev = READ_ONCE(node->prev);
	}

	// Step B: a stable successor, or we were last and tail goes back to prev.
	next = osq_wait_next(lock, node, prev->cpu);
	if (!next)
		return false;

	// Step C: join prev and next.
	WRITE_ONCE(next->prev, prev);
	WRITE_ONCE(prev->next, next);
	return false;
}

extern "C" void osq_unlock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node, *next;
	int curr = encode_cpu(smp_processor_id());

	if (likely(tail_cmpxchg(lock, curr, OSQ_UNLOCKED_VAL)))
		return;

	node = this_cpu_ptr(&osq_node);
	next = next_take(node);
	if (next) {
		__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);
		return;
	}
	next = osq_wait_next(lock, node, OSQ_UNLOCKED_VAL);
	if (next)
		__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);
}
