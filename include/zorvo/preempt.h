/*
 * The preemption counter and the execution context it records (task, softirq, hard irq, NMI).
 *
 * Kernel code is never preempted involuntarily: a task gives up the CPU only by calling into the
 * scheduler, and an interrupt only marks the running task for rescheduling. So the counter counts
 * interrupt-context nesting (and bottom-half disabling) only, and disabling preemption costs
 * nothing but a compiler barrier. The counter's top bit is the running task's need-resched bit,
 * inverted (asm/preempt.h): a whole word of 0 means "no nesting and a reschedule is pending",
 * which preemption points test with one comparison.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/preempt.h>

/*
 * Fields of the counter:
 *   bits 0-7    preemption-disable depth (never raised: there is no preemption to disable)
 *   bits 8-15   softirq: 0x100 while softirqs are being served, 0x200 per bottom-half disable
 *   bits 16-19  hard-interrupt nesting (irq_enter and the interrupt wrappers)
 *   bits 20-23  NMI nesting (NMI-like entries count one hard-interrupt level as well)
 */
#define PREEMPT_MASK 0x000000ffU
#define SOFTIRQ_MASK 0x0000ff00U
#define HARDIRQ_MASK 0x000f0000U
#define NMI_MASK 0x00f00000U

#define PREEMPT_OFFSET 0x1U
#define SOFTIRQ_OFFSET 0x100U
#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET)
#define HARDIRQ_OFFSET 0x10000U
#define NMI_OFFSET 0x100000U
#define PREEMPT_BITS 8
#define SOFTIRQ_BITS 8
#define HARDIRQ_BITS 4
#define NMI_BITS 4
static_assert((PREEMPT_MASK | SOFTIRQ_MASK | HARDIRQ_MASK | NMI_MASK) == 0x00ffffffU);
static_assert(NMI_MASK / NMI_OFFSET == (1U << NMI_BITS) - 1 && HARDIRQ_MASK / HARDIRQ_OFFSET == (1U << HARDIRQ_BITS) - 1);

/* Spinning locks leave the counter alone; only their bottom-half forms change it. */
#define SOFTIRQ_LOCK_OFFSET SOFTIRQ_DISABLE_OFFSET

#define preempt_count_add(val) __preempt_count_add((int)(val))
#define preempt_count_sub(val) __preempt_count_sub((int)(val))

#define nmi_count() ((unsigned int)preempt_count() & NMI_MASK)
#define hardirq_count() ((unsigned int)preempt_count() & HARDIRQ_MASK)
#define softirq_count() ((unsigned int)preempt_count() & SOFTIRQ_MASK)
#define irq_count() ((unsigned int)preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK))

static inline bool in_nmi(void) { return nmi_count() != 0; }
static inline bool in_hardirq(void) { return hardirq_count() != 0; }
static inline bool in_serving_softirq(void) { return (softirq_count() & SOFTIRQ_OFFSET) != 0; }
/* Softirq context, or bottom halves disabled. */
static inline bool in_softirq(void) { return softirq_count() != 0; }
/* Any interrupt context, including sections with bottom halves disabled. */
static inline bool in_interrupt(void) { return irq_count() != 0; }
static inline bool in_task(void)
{
	return !((unsigned int)preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET));
}
/* Any nesting at all: the scheduler must not be entered. */
static inline bool in_atomic(void) { return preempt_count() != 0; }

/* No preemption to disable: a preemption-disabled section only keeps the compiler in order. */
#define preempt_disable() barrier()
#define preempt_enable() barrier()
#define preempt_enable_no_resched() barrier()
#define preempt_disable_notrace() barrier()
#define preempt_enable_notrace() barrier()

/*
 * Preemption notifiers: a task's hooks called when it stops running on a CPU (sched_out, with the
 * task that runs next) and when it starts running on one (sched_in, with the CPU number). They are
 * only fired while the global enable count is above 0.
 */
#include <zorvo/list.h>

struct task_struct;
struct preempt_notifier;

struct preempt_ops {
	void (*sched_in)(struct preempt_notifier *notifier, int cpu);
	void (*sched_out)(struct preempt_notifier *notifier, struct task_struct *next);
};

struct preempt_notifier {
	struct hlist_node link; /* in the owning task's preempt_notifiers; changed only by that task */
	struct preempt_ops *ops;
};

static inline void preempt_notifier_init(struct preempt_notifier *notifier, struct preempt_ops *ops)
{
	INIT_HLIST_NODE(&notifier->link);
	notifier->ops = ops;
}

__BEGIN_C
void preempt_notifier_inc(void);
void preempt_notifier_dec(void);
void preempt_notifier_register(struct preempt_notifier *notifier);
void preempt_notifier_unregister(struct preempt_notifier *notifier);
__END_C
