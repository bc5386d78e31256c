// Flow handlers, the helpers that switch an interrupt on and off at its controller, the setters
// that attach controllers and flow handlers, trigger setting, and forwarding to parent levels.
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/irqdomain.h>
#include <zorvo/interrupt.h>
#include <zorvo/bitops.h>
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/lockdep.h>
#include <zorvo/printk.h>
#include <zorvo/smp.h>
#include <asm/irqflags.h>
#include "internals.h"

// The only action of a chained (demultiplexing) interrupt; drivers cannot request such a line.
extern "C" irqreturn_t bad_chained_irq(int irq, void *)
{
	WARN_ONCE(1, "Chained irq %d should not call an action\n", irq);
	return IRQ_NONE;
}

static struct irqaction chained_action = {
	.handler = bad_chained_irq,
};

static bool chip_is_none(const struct irq_chip *chip)
{
	return chip == &no_irq_chip;
}

// --------------------------------------------------------------------------------------------
// Controller state (descriptor lock held)

extern "C" void mask_irq(struct irq_desc *desc)
{
	if (irqd_irq_masked(&desc->irq_data))
		return;
	if (desc->irq_data.chip->irq_mask) {
		desc->irq_data.chip->irq_mask(&desc->irq_data);
		irqd_set(&desc->irq_data, IRQD_IRQ_MASKED);
	}
}

extern "C" void unmask_irq(struct irq_desc *desc)
{
	if (!irqd_irq_masked(&desc->irq_data))
		return;
	if (desc->irq_data.chip->irq_unmask) {
		desc->irq_data.chip->irq_unmask(&desc->irq_data);
		irqd_clear(&desc->irq_data, IRQD_IRQ_MASKED);
	}
}

extern "C" void unmask_threaded_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;

	if (chip->flags & IRQCHIP_EOI_THREADED)
		chip->irq_eoi(&desc->irq_data);
	unmask_irq(desc);
}

static void mask_ack_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;

	if (chip->irq_mask_ack) {
		chip->irq_mask_ack(&desc->irq_data);
		irqd_set(&desc->irq_data, IRQD_IRQ_MASKED);
	} else {
		mask_irq(desc);
		if (chip->irq_ack)
			chip->irq_ack(&desc->irq_data);
	}
}

extern "C" void irq_enable(struct irq_desc *desc)
{
	if (!irqd_irq_disabled(&desc->irq_data)) {
		unmask_irq(desc);
		return;
	}
	irqd_clear(&desc->irq_data, IRQD_IRQ_DISABLED);
	if (desc->irq_data.chip->irq_enable) {
		desc->irq_data.chip->irq_enable(&desc->irq_data);
		irqd_clear(&desc->irq_data, IRQD_IRQ_MASKED);
	} else {
		unmask_irq(desc);
	}
}

extern "C" void __irq_disable(struct irq_desc *desc, bool mask)
{
	if (irqd_irq_disabled(&desc->irq_data)) {
		if (mask)
			mask_irq(desc);
		return;
	}
	irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED);
	if (desc->irq_data.chip->irq_disable) {
		desc->irq_data.chip->irq_disable(&desc->irq_data);
		irqd_set(&desc->irq_data, IRQD_IRQ_MASKED);
	} else if (mask) {
		mask_irq(desc);
	}
}

// Lazy by default: the line stays unmasked until an event arrives while disabled, which the flow
// handler then masks and marks pending. That saves the controller access when nothing comes.
extern "C" void irq_disable(struct irq_desc *desc)
{
	__irq_disable(desc, irq_settings_disable_unlazy(desc));
}

extern "C" void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu)
{
	if (desc->irq_data.chip->irq_enable)
		desc->irq_data.chip->irq_enable(&desc->irq_data);
	else
		desc->irq_data.chip->irq_unmask(&desc->irq_data);
	cpumask_set_cpu(cpu, desc->percpu_enabled);
}

extern "C" void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu)
{
	if (desc->irq_data.chip->irq_disable)
		desc->irq_data.chip->irq_disable(&desc->irq_data);
	else
		desc->irq_data.chip->irq_mask(&desc->irq_data);
	cpumask_clear_cpu(cpu, desc->percpu_enabled);
}

extern "C" int irq_activate(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;

	if (!irqd_affinity_is_managed(d))
		return irq_domain_activate_irq(d, false);
	return 0;
}

static int __irq_startup(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;
	int ret = 0;

	WARN_ON_ONCE(!irqd_is_activated(d));
	if (d->chip->irq_startup) {
		ret = (int)d->chip->irq_startup(d);
		irqd_clear(d, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	} else {
		irq_enable(desc);
	}
	irqd_set(d, IRQD_IRQ_STARTED);
	return ret;
}

static bool managed_cpus_offline(struct irq_desc *desc)
{
	const struct cpumask *aff = irq_data_get_affinity_mask(&desc->irq_data);
	unsigned int cpu;

	for_each_cpu(cpu, aff) {
		if (cpu_online(cpu))
			return false;
	}
	return true;
}

extern "C" int irq_startup(struct irq_desc *desc, bool resend, bool force)
{
	struct irq_data *d = &desc->irq_data;
	int ret = 0;

	desc->depth = 0;
	if (irqd_is_started(d)) {
		irq_enable(desc);
	} else if (irqd_affinity_is_managed(d)) {
		irqd_clear(d, IRQD_MANAGED_SHUTDOWN);
		if (managed_cpus_offline(desc)) {
			WARN_ON_ONCE(force);
			irqd_set(d, IRQD_MANAGED_SHUTDOWN);
			return 0;
		}
		if (WARN_ON(irq_domain_activate_irq(d, false))) {
			irqd_set(d, IRQD_MANAGED_SHUTDOWN);
			return 0;
		}
		irq_do_set_affinity(d, irq_data_get_affinity_mask(d), false);
		ret = __irq_startup(desc);
	} else if (d->chip->flags & IRQCHIP_AFFINITY_PRE_STARTUP) {
		irq_setup_affinity(desc);
		ret = __irq_startup(desc);
	} else {
		ret = __irq_startup(desc);
		irq_setup_affinity(desc);
	}
	if (resend)
		check_irq_resend(desc, false);
	return ret;
}

extern "C" int irq_activate_and_startup(struct irq_desc *desc, bool resend)
{
	if (WARN_ON(irq_activate(desc)))
		return 0;
	return irq_startup(desc, resend, true);
}

extern "C" void irq_shutdown(struct irq_desc *desc)
{
	if (!irqd_is_started(&desc->irq_data))
		return;
	clear_irq_resend(desc);
	desc->depth = 1;
	if (desc->irq_data.chip->irq_shutdown) {
		desc->irq_data.chip->irq_shutdown(&desc->irq_data);
		irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	} else {
		__irq_disable(desc, true);
	}
	irqd_clear(&desc->irq_data, IRQD_IRQ_STARTED);
}

extern "C" void irq_shutdown_and_deactivate(struct irq_desc *desc)
{
	irq_shutdown(desc);
	irq_domain_deactivate_irq(&desc->irq_data);
}

// --------------------------------------------------------------------------------------------
// Flow handlers

extern "C" bool irq_may_run(struct irq_desc *desc)
{
	if (!irqd_has(&desc->irq_data, IRQD_IRQ_INPROGRESS | IRQD_WAKEUP_ARMED))
		return true;
	if (irq_pm_check_wakeup(desc))
		return false;
	if (desc_istate(desc) & IRQS_POLL_INPROGRESS)
		return irq_wait_for_poll(desc);
	return false;
}

static bool no_action_or_disabled(struct irq_desc *desc)
{
	return !desc->action || irqd_irq_disabled(&desc->irq_data);
}

static void cond_unmask_irq(struct irq_desc *desc)
{
	// A one-shot thread still running keeps the line masked; it unmasks when it is done.
	if (!irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data) && !desc->threads_oneshot)
		unmask_irq(desc);
}

extern "C" void handle_level_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	mask_ack_irq(desc);
	if (!irq_may_run(desc))
		goto out;
	desc_istate(desc) &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (no_action_or_disabled(desc)) {
		desc_istate(desc) |= IRQS_PENDING;
		goto out;
	}
	kstat_incr_irqs_this_cpu(desc);
	handle_irq_event(desc);
	cond_unmask_irq(desc);
out:
	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_edge_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	desc_istate(desc) &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (!irq_may_run(desc) || no_action_or_disabled(desc)) {
		desc_istate(desc) |= IRQS_PENDING;
		mask_ack_irq(desc);
		goto out;
	}
	kstat_incr_irqs_this_cpu(desc);
	desc->irq_data.chip->irq_ack(&desc->irq_data);
	do {
		if (unlikely(!desc->action)) {
			mask_irq(desc);
			goto out;
		}
		// A second edge arrived meanwhile and masked the line: take it away again.
		if (unlikely(desc_istate(desc) & IRQS_PENDING)) {
			if (!irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data))
				unmask_irq(desc);
		}
		handle_irq_event(desc);
	} while ((desc_istate(desc) & IRQS_PENDING) && !irqd_irq_disabled(&desc->irq_data));
out:
	raw_spin_unlock(&desc->lock);
}

static void cond_unmask_eoi_irq(struct irq_desc *desc, struct irq_chip *chip)
{
	if (!(desc_istate(desc) & IRQS_ONESHOT)) {
		chip->irq_eoi(&desc->irq_data);
		return;
	}
	if (!irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data) && !desc->threads_oneshot) {
		chip->irq_eoi(&desc->irq_data);
		unmask_irq(desc);
	} else if (!(chip->flags & IRQCHIP_EOI_THREADED)) {
		chip->irq_eoi(&desc->irq_data);
	}
}

extern "C" void handle_fasteoi_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;

	raw_spin_lock(&desc->lock);
	if (!irq_may_run(desc)) {
		// Moved to a new CPU while the old one still handles it: replay it afterwards.
		if (irqd_needs_resend_when_in_progress(&desc->irq_data))
			desc_istate(desc) |= IRQS_PENDING;
		goto out_eoi;
	}
	desc_istate(desc) &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (no_action_or_disabled(desc)) {
		desc_istate(desc) |= IRQS_PENDING;
		mask_irq(desc);
		goto out_eoi;
	}
	kstat_incr_irqs_this_cpu(desc);
	if (desc_istate(desc) & IRQS_ONESHOT)
		mask_irq(desc);
	handle_irq_event(desc);
	cond_unmask_eoi_irq(desc, chip);
	if (unlikely(desc_istate(desc) & IRQS_PENDING))
		check_irq_resend(desc, false);
	raw_spin_unlock(&desc->lock);
	return;
out_eoi:
	if (!(chip->flags & IRQCHIP_EOI_IF_HANDLED))
		chip->irq_eoi(&desc->irq_data);
	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_simple_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (!irq_may_run(desc))
		goto out;
	desc_istate(desc) &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (no_action_or_disabled(desc)) {
		desc_istate(desc) |= IRQS_PENDING;
		goto out;
	}
	kstat_incr_irqs_this_cpu(desc);
	handle_irq_event(desc);
out:
	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_untracked_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (!irq_may_run(desc))
		goto out;
	desc_istate(desc) &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (no_action_or_disabled(desc)) {
		desc_istate(desc) |= IRQS_PENDING;
		goto out;
	}
	desc_istate(desc) &= ~IRQS_PENDING;
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);
	__handle_irq_event_percpu(desc);
	raw_spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
out:
	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_nested_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	irqreturn_t ret = IRQ_NONE;

	might_sleep();
	raw_spin_lock_irq(&desc->lock);
	desc_istate(desc) &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (no_action_or_disabled(desc)) {
		desc_istate(desc) |= IRQS_PENDING;
		raw_spin_unlock_irq(&desc->lock);
		return;
	}
	kstat_incr_irqs_this_cpu(desc);
	atomic_inc(&desc->threads_active);
	raw_spin_unlock_irq(&desc->lock);

	for (struct irqaction *action = desc->action; action; action = action->next)
		ret = (irqreturn_t)(ret | action->thread_fn((int)irq, action->dev_id));
	if (!irq_settings_no_debug(desc))
		note_interrupt(desc, ret);
	wake_threads_waitq(desc);
}

extern "C" void handle_percpu_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;

	__kstat_incr_irqs_this_cpu(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	handle_irq_event_percpu(desc);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

extern "C" void handle_percpu_devid_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;
	struct irqaction *action = desc->action;
	unsigned int irq = desc->irq_data.irq;

	__kstat_incr_irqs_this_cpu(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	if (likely(action)) {
		// Not built yet: the irq_handler_entry and irq_handler_exit trace events (no tracing).
		action->handler((int)irq, raw_cpu_ptr(action->percpu_dev_id));
	} else {
		unsigned int cpu = smp_processor_id();
		bool enabled = cpumask_test_cpu(cpu, desc->percpu_enabled);

		if (enabled)
			irq_percpu_disable(desc, cpu);
		static bool warned;
		if (!warned) {
			warned = true;
			pr_err("Spurious%s percpu IRQ%u on CPU%u\n", enabled ? " and unmasked" : "", irq, cpu);
		}
	}
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

extern "C" void handle_fasteoi_nmi(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;
	struct irqaction *action = desc->action;

	__kstat_incr_irqs_this_cpu(desc);
	// NMIs are never shared: the first action is the only one.
	action->handler((int)desc->irq_data.irq, action->dev_id);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

extern "C" void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;
	struct irqaction *action = desc->action;

	__kstat_incr_irqs_this_cpu(desc);
	action->handler((int)desc->irq_data.irq, raw_cpu_ptr(action->percpu_dev_id));
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

// --------------------------------------------------------------------------------------------
// Trigger type and handler installation

extern "C" int __irq_set_trigger(struct irq_desc *desc, unsigned long flags)
{
	struct irq_chip *chip = desc->irq_data.chip;
	bool unmask = false;

	if (!chip || !chip->irq_set_type)
		return 0;
	if (chip->flags & IRQCHIP_SET_TYPE_MASKED) {
		if (!irqd_irq_masked(&desc->irq_data))
			mask_irq(desc);
		if (!irqd_irq_disabled(&desc->irq_data))
			unmask = true;
	}

	flags &= IRQ_TYPE_SENSE_MASK;
	int ret = chip->irq_set_type(&desc->irq_data, (unsigned int)flags);
	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		irqd_clear(&desc->irq_data, IRQD_TRIGGER_MASK);
		irqd_set(&desc->irq_data, (u32)flags);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		flags = irqd_get_trigger_type(&desc->irq_data);
		irq_settings_set_trigger_mask(desc, (u32)flags);
		irqd_clear(&desc->irq_data, IRQD_LEVEL);
		irq_settings_clr(desc, _IRQ_LEVEL);
		if (flags & IRQ_TYPE_LEVEL_MASK) {
			irq_settings_set(desc, _IRQ_LEVEL);
			irqd_set(&desc->irq_data, IRQD_LEVEL);
		}
		ret = 0;
		break;
	default:
		pr_err("genirq: Setting trigger mode %lu for irq %u failed (%pS)\n", flags, desc->irq_data.irq,
		       (void *)chip->irq_set_type);
	}
	if (unmask)
		unmask_irq(desc);
	return ret;
}

static void __irq_do_set_handler(struct irq_desc *desc, irq_flow_handler_t handle, int is_chained,
                                 const char *name)
{
	if (!handle) {
		handle = handle_bad_irq;
	} else {
		struct irq_data *irq_data = &desc->irq_data;
		// The first level with a real controller, outermost first.
		while (irq_data) {
			if (!chip_is_none(irq_data->chip))
				break;
			// A chained handler needs the outermost level to be configured already.
			if (WARN_ON(is_chained))
				return;
			irq_data = irq_data->parent_data;
		}
		if (WARN_ON(!irq_data || chip_is_none(irq_data->chip)))
			return;
	}

	if (handle == handle_bad_irq) {
		if (!chip_is_none(desc->irq_data.chip))
			mask_ack_irq(desc);
		irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED);
		if (is_chained) {
			desc->action = nullptr;
			WARN_ON(irq_chip_pm_put(&desc->irq_data));
		}
		desc->depth = 1;
	}
	desc->handle_irq = handle;
	desc->name = name;

	if (handle != handle_bad_irq && is_chained) {
		unsigned int type = irqd_get_trigger_type(&desc->irq_data);
		// A chip's irq_set_type may switch the flow handler; the chained one must win.
		if (type != IRQ_TYPE_NONE) {
			__irq_set_trigger(desc, type);
			desc->handle_irq = handle;
		}
		irq_settings_set(desc, _IRQ_NOPROBE | _IRQ_NOREQUEST | _IRQ_NOTHREAD);
		desc->action = &chained_action;
		WARN_ON(irq_chip_pm_get(&desc->irq_data));
		irq_activate_and_startup(desc, true);
	}
}

extern "C" void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return;
	__irq_do_set_handler(desc, handle, is_chained, name);
	irq_put_desc_busunlock(desc, flags);
}

extern "C" void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return;
	desc->irq_common_data.handler_data = data;
	__irq_do_set_handler(desc, handle, 1, nullptr);
	irq_put_desc_busunlock(desc, flags);
}

extern "C" void irq_set_chip_and_handler_name(unsigned int irq, const struct irq_chip *chip,
                                              irq_flow_handler_t handle, const char *name)
{
	irq_set_chip(irq, chip);
	__irq_set_handler(irq, handle, 0, name);
}

// --------------------------------------------------------------------------------------------
// Setters

extern "C" int irq_set_chip(unsigned int irq, const struct irq_chip *chip)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->irq_data.chip = (struct irq_chip *)(chip ? chip : &no_irq_chip);
	irq_put_desc_unlock(desc, flags);
	return 0;
}

extern "C" int irq_set_handler_data(unsigned int irq, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->irq_common_data.handler_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

extern "C" int irq_set_chip_data(unsigned int irq, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->irq_data.chip_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

extern "C" int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, struct msi_desc *entry)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq_base + irq_offset, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	desc->irq_common_data.msi_desc = entry;
	// Not built yet: MSI descriptors (their irq field is set to irq_base here when the offset is 0).
	irq_put_desc_unlock(desc, flags);
	return 0;
}

extern "C" int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry)
{
	return irq_set_msi_desc_off(irq, 0, entry);
}

extern "C" int irq_set_irq_type(unsigned int irq, unsigned int type)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	int ret = __irq_set_trigger(desc, type);
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

extern "C" void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return;

	// Not auto-enabling a line that is already enabled would not keep it off.
	WARN_ON_ONCE(!desc->depth && (set & _IRQ_NOAUTOEN));
	desc->status_use_accessors &= ~((u32)clr & _IRQF_MODIFY_MASK);
	desc->status_use_accessors |= (u32)set & _IRQF_MODIFY_MASK;

	u32 trigger = irqd_get_trigger_type(&desc->irq_data);
	irqd_clear(&desc->irq_data, IRQD_NO_BALANCING | IRQD_PER_CPU | IRQD_TRIGGER_MASK | IRQD_LEVEL |
	                                    IRQD_MOVE_PCNTXT);
	if (irq_settings_has(desc, _IRQ_NO_BALANCING))
		irqd_set(&desc->irq_data, IRQD_NO_BALANCING);
	if (irq_settings_is_per_cpu(desc))
		irqd_set(&desc->irq_data, IRQD_PER_CPU);
	if (irq_settings_has(desc, _IRQ_MOVE_PCNTXT))
		irqd_set(&desc->irq_data, IRQD_MOVE_PCNTXT);
	if (irq_settings_is_level(desc))
		irqd_set(&desc->irq_data, IRQD_LEVEL);
	u32 tmp = irq_settings_get_trigger_mask(desc);
	if (tmp != IRQ_TYPE_NONE)
		trigger = tmp;
	irqd_set(&desc->irq_data, trigger);

	irq_put_desc_unlock(desc, flags);
}

// Not built yet: runtime power management of devices (there is no PM core); controllers behind a
// power-managed device are always powered, so these take and drop nothing.
extern "C" int irq_chip_pm_get(struct irq_data *)
{
	return 0;
}

extern "C" int irq_chip_pm_put(struct irq_data *)
{
	return 0;
}

extern "C" int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg)
{
	struct irq_data *pos = nullptr;

	for (; data; data = data->parent_data) {
		if (data->chip && data->chip->irq_compose_msi_msg) {
			pos = data;
			break;
		}
	}
	if (!pos)
		return -ENOSYS;
	pos->chip->irq_compose_msi_msg(pos, msg);
	return 0;
}

// --------------------------------------------------------------------------------------------
// Parent forwarding

extern "C" void irq_chip_enable_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_enable)
		data->chip->irq_enable(data);
	else
		data->chip->irq_unmask(data);
}

extern "C" void irq_chip_disable_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_disable)
		data->chip->irq_disable(data);
	else
		data->chip->irq_mask(data);
}

extern "C" void irq_chip_ack_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_ack(data);
}

extern "C" void irq_chip_mask_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_mask(data);
}

extern "C" void irq_chip_mask_ack_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_mask_ack(data);
}

extern "C" void irq_chip_unmask_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_unmask(data);
}

extern "C" void irq_chip_eoi_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_eoi(data);
}

extern "C" int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force)
{
	data = data->parent_data;
	if (data->chip->irq_set_affinity)
		return data->chip->irq_set_affinity(data, dest, force);
	return -ENOSYS;
}

extern "C" int irq_chip_set_type_parent(struct irq_data *data, unsigned int type)
{
	data = data->parent_data;
	if (data->chip->irq_set_type)
		return data->chip->irq_set_type(data, type);
	return -ENOSYS;
}

extern "C" int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info)
{
	data = data->parent_data;
	if (data->chip->irq_set_vcpu_affinity)
		return data->chip->irq_set_vcpu_affinity(data, vcpu_info);
	return -ENOSYS;
}

extern "C" int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on)
{
	data = data->parent_data;
	if (data->chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (data->chip->irq_set_wake)
		return data->chip->irq_set_wake(data, on);
	return -ENOSYS;
}

extern "C" int irq_chip_request_resources_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_request_resources)
		return data->chip->irq_request_resources(data);
	return 0;
}

extern "C" void irq_chip_release_resources_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_release_resources)
		data->chip->irq_release_resources(data);
}

extern "C" int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_set_irqchip_state)
		return 0;
	return data->chip->irq_set_irqchip_state(data, which, val);
}

extern "C" int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_get_irqchip_state)
		return 0;
	return data->chip->irq_get_irqchip_state(data, which, state);
}

extern "C" int irq_chip_retrigger_hierarchy(struct irq_data *data)
{
	for (data = data->parent_data; data; data = data->parent_data) {
		if (data->chip && data->chip->irq_retrigger)
			return data->chip->irq_retrigger(data);
	}
	return 0;
}
