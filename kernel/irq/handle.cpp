// Running the actions of an interrupt, waking their threads, and reporting interrupts that
// nobody expected.
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/interrupt.h>
#include <zorvo/bitops.h>
#include <zorvo/bug.h>
#include <zorvo/jiffies.h>
#include <zorvo/lockdep.h>
#include <zorvo/printk.h>
#include <zorvo/sched.h>
#include <asm/hw_irq.h>
#include <asm/irqflags.h>
#include "internals.h"

// At most 5 reports per 500 jiffies for each budget.
bool irq_report_allowed(struct irq_report_limit *rl)
{
	constexpr int burst = 5;
	constexpr unsigned long interval = 500;
	unsigned long now = jiffies;

	if (!rl->begin || time_after(now, rl->begin + interval)) {
		rl->begin = now ? now : 1;
		rl->printed = 0;
	}
	if (rl->printed >= burst)
		return false;
	rl->printed++;
	return true;
}

static struct irq_report_limit bad_irq_limit;

static void print_flag(bool set, const char *name)
{
	if (set)
		printk("%14s set\n", name);
}

extern "C" void print_irq_desc(unsigned int irq, struct irq_desc *desc)
{
	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", (int)irq, desc, (int)desc->depth,
	       (int)desc->irq_count, (int)desc->irqs_unhandled);
	printk("->handle_irq():  %p, %pS\n", (void *)desc->handle_irq, (void *)desc->handle_irq);
	printk("->irq_data.chip(): %p, %pS\n", (void *)desc->irq_data.chip, (void *)desc->irq_data.chip);
	printk("->action(): %p\n", (void *)desc->action);
	if (desc->action)
		printk("->action->handler(): %p, %pS\n", (void *)desc->action->handler, (void *)desc->action->handler);
	print_flag(irq_settings_is_level(desc), "IRQ_LEVEL");
	print_flag(irq_settings_is_per_cpu(desc), "IRQ_PER_CPU");
	print_flag(irq_settings_has(desc, _IRQ_NOPROBE), "IRQ_NOPROBE");
	print_flag(!irq_settings_can_request(desc), "IRQ_NOREQUEST");
	print_flag(!irq_settings_can_thread(desc), "IRQ_NOTHREAD");
	print_flag(!irq_settings_can_autoenable(desc), "IRQ_NOAUTOEN");
	print_flag(desc_istate(desc) & IRQS_AUTODETECT, "IRQS_AUTODETECT");
	print_flag(desc_istate(desc) & IRQS_REPLAY, "IRQS_REPLAY");
	print_flag(desc_istate(desc) & IRQS_WAITING, "IRQS_WAITING");
	print_flag(desc_istate(desc) & IRQS_PENDING, "IRQS_PENDING");
}

// The generic layer has reported the interrupt already; an architecture with a controller to
// acknowledge (and statistics to count) replaces this.
extern "C" __weak void ack_bad_irq(unsigned int)
{
}

extern "C" void handle_bad_irq(struct irq_desc *desc)
{
	unsigned int irq = irq_desc_get_irq(desc);

	if (irq_report_allowed(&bad_irq_limit))
		print_irq_desc(irq, desc);
	kstat_incr_irqs_this_cpu(desc);
	ack_bad_irq(irq);
}

extern "C" irqreturn_t no_action(int, void *)
{
	return IRQ_NONE;
}

static void warn_no_thread(unsigned int irq, struct irqaction *action)
{
	if (test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
		return;
	printk(KERN_WARNING "IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.\n",
	       (int)irq, action->name);
}

extern "C" void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action)
{
	// A thread that is on its way out (killed, or stopped by free_irq) will not run again.
	if (action->thread->flags & TF_EXITING)
		return;
	if (test_and_set_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;
	// Under the descriptor lock (the caller's): the thread clears its bit under the same lock.
	desc->threads_oneshot |= action->thread_mask;
	atomic_inc(&desc->threads_active);
	wake_up_process(action->thread);
}

extern "C" irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = IRQ_NONE;
	unsigned int irq = desc->irq_data.irq;

	for (struct irqaction *action = desc->action; action; action = action->next) {
		// Not built yet: the irq_handler_entry and irq_handler_exit trace events (no tracing).
		irqreturn_t res = action->handler((int)irq, action->dev_id);

		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pS enabled interrupts\n", irq,
		              (void *)action->handler))
			local_irq_disable();

		if (res == IRQ_WAKE_THREAD) {
			if (unlikely(!action->thread_fn))
				warn_no_thread(irq, action);
			else
				__irq_wake_thread(desc, action);
		}
		retval = (irqreturn_t)(retval | res);
	}
	return retval;
}

extern "C" irqreturn_t handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = __handle_irq_event_percpu(desc);

	// Not built yet: add_interrupt_randomness; there is no entropy pool to feed.
	if (!irq_settings_no_debug(desc))
		note_interrupt(desc, retval);
	return retval;
}

extern "C" irqreturn_t handle_irq_event(struct irq_desc *desc)
{
	lockdep_assert_held(&desc->lock);
	desc_istate(desc) &= ~IRQS_PENDING;
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);

	irqreturn_t ret = handle_irq_event_percpu(desc);

	raw_spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	return ret;
}
