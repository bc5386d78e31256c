/*
 * The queue nodes of the queued spinlock. Each CPU owns QSPIN_NODE_LEVELS nodes, one per level of
 * nested contended acquisition on that CPU (task, softirq, hard interrupt, NMI); a queued waiter
 * spins only on its own node's locked field until its predecessor hands it the queue head.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>
#include <asm/qspinlock_types.h>

struct mcs_spinlock {
	struct mcs_spinlock *next; /* the successor's node, linked by the successor */
	int locked;                /* set to 1 by the predecessor: this node heads the queue */
	int count;                 /* level-0 node only: levels of this CPU in use */
};

struct qnode {
	struct mcs_spinlock mcs;
	/* Room for the paravirtual view of the node (owning CPU, halt state). */
	long reserved[2];
};
static_assert(sizeof(struct qnode) == 32);

__BEGIN_C
DECLARE_PER_CPU_ALIGNED(struct qnode, qnodes[QSPIN_NODE_LEVELS]);
__END_C

/* The tail code of (cpu, level): both parts offset so that 0 means "no queue". */
static inline u32 qspin_encode_tail(unsigned int cpu, unsigned int idx)
{
	return ((cpu + 1) << QSPIN_TAIL_CPU_SHIFT) | (idx << QSPIN_TAIL_IDX_SHIFT);
}

/* The node that a 32-bit tail code names. */
static inline struct mcs_spinlock *qspin_decode_tail(u32 tail)
{
	unsigned int cpu = (tail >> QSPIN_TAIL_CPU_SHIFT) - 1;
	unsigned int idx = (tail & QSPIN_TAIL_IDX_MASK) >> QSPIN_TAIL_IDX_SHIFT;
	return &per_cpu_ptr(&qnodes[idx], cpu)->mcs;
}
