// irq_work: callbacks queued from any context, NMI included, and run in hard interrupt context on
// the queuing CPU, raised by the architecture's self-interrupt (or left for the next tick when
// lazy or when the CPU cannot interrupt itself).
#include <zorvo/irq_work.h>
#include <zorvo/compiler.h>
#include <zorvo/lockdep.h>
#include <zorvo/percpu.h>
#include <zorvo/preempt.h>
#include <asm/irq_work.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>

/*
 * Per-CPU lock-less lists of queued work: pushed by any context on this CPU, emptied whole by the
 * interrupt that runs them.
 */
static DEFINE_PER_CPU(struct llist_head, raised_list);
static DEFINE_PER_CPU(struct llist_head, lazy_list);

/* Takes the pending bit; false when the work is already queued and has not started yet. */
static bool irq_work_claim(struct irq_work *work)
{
	int oflags = atomic_fetch_or(IRQ_WORK_CLAIMED, &work->flags);
	return !(oflags & IRQ_WORK_PENDING);
}

static void __irq_work_queue_local(struct irq_work *work)
{
	bool lazy = atomic_read(&work->flags) & IRQ_WORK_LAZY;
	struct llist_head *list = lazy ? this_cpu_ptr(&lazy_list) : this_cpu_ptr(&raised_list);

	/* Only the first item raises: the interrupt it causes runs everything queued before it. */
	if (llist_add(&work->llnode, list) && !lazy)
		arch_irq_work_raise();
}

extern "C" bool irq_work_queue(struct irq_work *work)
{
	if (!irq_work_claim(work))
		return false;
	preempt_disable();
	__irq_work_queue_local(work);
	preempt_enable();
	return true;
}

extern "C" bool irq_work_needs_cpu(void)
{
	return !llist_empty(this_cpu_ptr(&raised_list)) || !llist_empty(this_cpu_ptr(&lazy_list));
}

/* Runs one item: pending cleared first so the callback may queue it again, busy cleared after. */
extern "C" void irq_work_single(void *arg)
{
	auto *work = (struct irq_work *)arg;
	int flags = atomic_fetch_andnot(IRQ_WORK_PENDING, &work->flags);

	work->func(work);
	flags &= ~IRQ_WORK_PENDING;
	/* Unless it was queued again meanwhile, it is no longer busy. */
	(void)atomic_cmpxchg(&work->flags, flags, flags & ~IRQ_WORK_BUSY);
}

static void irq_work_run_list(struct llist_head *head)
{
	struct llist_node *fifo = llist_reverse_order(llist_del_all(head));
	struct irq_work *work, *tmp;

	/* The list holds the newest first; run in the order of queuing. */
	llist_for_each_entry_safe(work, tmp, fifo, llnode)
		irq_work_single(work);
}

extern "C" void irq_work_run(void)
{
	lockdep_assert_irqs_disabled();
	irq_work_run_list(this_cpu_ptr(&raised_list));
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

/* From the tick: lazy work, and raised work on CPUs that cannot interrupt themselves. */
extern "C" void irq_work_tick(void)
{
	if (!arch_irq_work_has_interrupt())
		irq_work_run_list(this_cpu_ptr(&raised_list));
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

extern "C" void irq_work_sync(struct irq_work *work)
{
	while (irq_work_is_busy(work))
		cpu_relax();
}
