/*
 * irq_work: a callback queued from any context, NMI included, and run soon after in hard
 * interrupt context on the queuing CPU (by the architecture's self-interrupt, or by the next tick
 * where there is none). A work item is queued at most once until it has started running.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/atomic.h>
#include <zorvo/llist.h>

#define IRQ_WORK_PENDING 0x01
#define IRQ_WORK_BUSY 0x02
#define IRQ_WORK_LAZY 0x04	/* no self-interrupt: the next tick runs it */
#define IRQ_WORK_HARD_IRQ 0x08
#define IRQ_WORK_CLAIMED (IRQ_WORK_PENDING | IRQ_WORK_BUSY)

struct irq_work {
	struct llist_node llnode;	/* link in the CPU's lock-less list */
	atomic_t flags;
	void (*func)(struct irq_work *work);
};

#define IRQ_WORK_INIT_FLAGS(_func, _flags) { { nullptr }, ATOMIC_INIT(_flags), (_func) }
#define IRQ_WORK_INIT(_func) IRQ_WORK_INIT_FLAGS(_func, 0)
#define IRQ_WORK_INIT_LAZY(_func) IRQ_WORK_INIT_FLAGS(_func, IRQ_WORK_LAZY)
#define IRQ_WORK_INIT_HARD(_func) IRQ_WORK_INIT_FLAGS(_func, IRQ_WORK_HARD_IRQ)

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	work->llnode.next = nullptr;
	atomic_set(&work->flags, 0);
	work->func = func;
}

static inline bool irq_work_is_pending(struct irq_work *work)
{
	return atomic_read(&work->flags) & IRQ_WORK_PENDING;
}

static inline bool irq_work_is_busy(struct irq_work *work)
{
	return atomic_read(&work->flags) & IRQ_WORK_BUSY;
}

__BEGIN_C
bool irq_work_queue(struct irq_work *work);
void irq_work_run(void);
void irq_work_tick(void);
void irq_work_sync(struct irq_work *work);
bool irq_work_needs_cpu(void);
void irq_work_single(void *arg);
__END_C
