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
 * Per-CPU lock-free stacks of queued work: pushed by any context on this CPU with a compare and
 * exchange, emptied whole by an exchange in the interrupt that runs them.
 */
static DEFINE_PER_CPU(struct irq_work *, raised_list);
static DEFINE_PER_CPU(struct irq_work *, lazy_list);

/* Takes the pending bit; false when the work is already queued and has not started yet. */
static bool irq_work_claim(struct irq_work *work)
{
	int oflags = atomic_fetch_or(IRQ_WORK_CLAIMED, &work->flags);
	return !(oflags & IRQ_WORK_PENDING);
}

/* Pushes work; true when the list was empty before. */
static bool irq_work_push(struct irq_work **head, struct irq_work *work)
{
	struct irq_work *first = __atomic_load_n(head, __ATOMIC_RELAXED);
	do {
		work->next = first;
	} while (!__atomic_compare_exchange_n(head, &first, work, true, __ATOMIC_RELEASE,
					      __ATOMIC_RELAXED));
	return first == nullptr;
}

static void __irq_work_queue_local(struct irq_work *work)
{
	bool lazy = atomic_read(&work->flags) & IRQ_WORK_LAZY;
	struct irq_work **list = lazy ? this_cpu_ptr(&lazy_list) : this_cpu_ptr(&raised_list);

	/* Only the first item raises: the interrupt it causes runs everything queued before it. */
	if (irq_work_push(list, work) && !lazy)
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
	return __atomic_load_n(this_cpu_ptr(&raised_list), __ATOMIC_RELAXED) ||
	       __atomic_load_n(this_cpu_ptr(&lazy_list), __ATOMIC_RELAXED);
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

static void irq_work_run_list(struct irq_work **head)
{
	struct irq_work *list = __atomic_exchange_n(head, nullptr, __ATOMIC_ACQUIRE);
	struct irq_work *fifo = nullptr;

	/* The stack holds the newest first; run in the order of queuing. */
	while (list) {
		struct irq_work *next = list->next;
		list->next = fifo;
		fifo = list;
		list = next;
	}
	while (fifo) {
		struct irq_work *next = fifo->next;
		irq_work_single(fifo);
		fifo = next;
	}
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
