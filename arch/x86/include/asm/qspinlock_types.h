/*
 * The queued spinlock's word. One 32-bit value, read through byte and half-word overlays:
 *
 *   bits 0-7    locked   0 free, QSPIN_HELD held, QSPIN_HELD_HASHED held and recorded for a
 *                        halted waiter (paravirtual locks)
 *   bits 8-15   pending  1 while the single second contender spins on the locked byte
 *   bits 16-17  tail     nesting level of the last queued waiter's node
 *   bits 18-31  tail     CPU number + 1 of the last queued waiter (0: nobody queued)
 *
 * The half-word overlays let a joining waiter swap the tail without touching locked and pending,
 * and let the pending waiter turn "pending" into "locked" with one 16-bit store.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

typedef struct qspinlock {
	union {
		u32 val;
		struct {
			u8 locked;
			u8 pending;
		};
		struct {
			u16 locked_pending;
			u16 tail;
		};
	};
} arch_spinlock_t;
static_assert(sizeof(struct qspinlock) == 4);

#define QSPIN_HELD 1U
#define QSPIN_HELD_HASHED 3U
#define QSPIN_PENDING_ONLY 0x100U

#define QSPIN_LOCKED_MASK 0xffU
#define QSPIN_PENDING_SHIFT 8
#define QSPIN_PENDING_VAL (1U << QSPIN_PENDING_SHIFT)
#define QSPIN_PENDING_MASK (0xffU << QSPIN_PENDING_SHIFT)
#define QSPIN_LOCKED_PENDING_MASK (QSPIN_LOCKED_MASK | QSPIN_PENDING_MASK)
#define QSPIN_TAIL_IDX_SHIFT 16
#define QSPIN_TAIL_IDX_MASK (3U << QSPIN_TAIL_IDX_SHIFT)
#define QSPIN_TAIL_CPU_SHIFT 18
#define QSPIN_TAIL_CPU_BITS 14
#define QSPIN_TAIL_MASK 0xffff0000U
/* CPU numbers the tail can name: 14 bits less the "no queue" code. */
#define QSPIN_TAIL_MAX_CPUS ((1U << QSPIN_TAIL_CPU_BITS) - 1)

/* Polls a waiter makes for a pending waiter's hand-over before it queues. */
#define QSPIN_PENDING_WAIT_LOOPS 512
/* Queue nodes per CPU: task, softirq, hard interrupt, NMI. */
#define QSPIN_NODE_LEVELS 4

#define __ARCH_SPIN_LOCK_UNLOCKED { { 0 } }
