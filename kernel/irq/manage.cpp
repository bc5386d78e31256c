// The driver-facing side of interrupts: installing and removing actions, interrupt threads and
// one-shot masking, waiting for running handlers, nested enable and disable, affinity, wake-up
// and controller state.
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/irqdomain.h>
#include <zorvo/interrupt.h>
#include <zorvo/bitops.h>
#include <zorvo/bottom_half.h>
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/gfp.h>
#include <zorvo/init.h>
#include <zorvo/kthread.h>
#include <zorvo/lockdep.h>
#include <zorvo/mutex.h>
#include <zorvo/preempt.h>
#include <zorvo/printk.h>
#include <zorvo/sched.h>
#include <zorvo/slab.h>
#include <zorvo/smp.h>
#include <zorvo/spinlock.h>
#include <zorvo/wait.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include "internals.h"

extern "C" {
bool force_irqthreads_key;
}

// "threadirqs": ordinary handlers move into threads.
static int __init setup_forced_irqthreads(char *)
{
	force_irqthreads_key = true;
	return 0;
}
early_param("threadirqs", setup_forced_irqthreads);

// --------------------------------------------------------------------------------------------
// Waiting for handlers

static void __synchronize_hardirq(struct irq_desc *desc, bool sync_chip)
{
	struct irq_data *irqd = &desc->irq_data;
	bool inprogress;

	do {
		unsigned long flags;

		// Spin without the lock first: the handler holds it only briefly, but runs long.
		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();

		raw_spin_lock_irqsave(&desc->lock, flags);
		inprogress = irqd_irq_inprogress(&desc->irq_data);
		// An interrupt accepted by the controller but not yet delivered to a CPU would run a
		// handler after we return.
		if (!inprogress && sync_chip) {
			bool active = false;
			for (struct irq_data *d = irqd; d; d = d->parent_data) {
				if (d->chip && d->chip->irq_get_irqchip_state) {
					d->chip->irq_get_irqchip_state(d, IRQCHIP_STATE_ACTIVE, &active);
					break;
				}
			}
			inprogress = active;
		}
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	} while (inprogress);
}

extern "C" bool synchronize_hardirq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc) {
		__synchronize_hardirq(desc, false);
		return !atomic_read(&desc->threads_active);
	}
	return true;
}

extern "C" void __synchronize_irq(struct irq_desc *desc)
{
	__synchronize_hardirq(desc, true);
	// Threads woken by a hard handler that already returned still count in threads_active.
	wait_event(desc->wait_for_threads, !atomic_read(&desc->threads_active));
}

extern "C" void synchronize_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc)
		__synchronize_irq(desc);
}

extern "C" void wake_threads_waitq(struct irq_desc *desc)
{
	if (atomic_dec_and_test(&desc->threads_active))
		wake_up(&desc->wait_for_threads);
}

// --------------------------------------------------------------------------------------------
// Affinity

// Scratch masks: the per-CPU one of irq_do_set_affinity (interrupts off, so per CPU is enough)
// and the global one of irq_setup_affinity with its lock.
static DEFINE_PER_CPU(struct cpumask, __tmp_mask);
static DEFINE_RAW_SPINLOCK(irq_setup_affinity_lock);
static struct cpumask irq_setup_affinity_mask; // protected by irq_setup_affinity_lock

static void irq_set_thread_affinity(struct irq_desc *desc)
{
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action->thread) {
			set_bit(IRQTF_AFFINITY, &action->thread_flags);
			wake_up_process(action->thread);
		}
		if (action->secondary && action->secondary->thread) {
			set_bit(IRQTF_AFFINITY, &action->secondary->thread_flags);
			wake_up_process(action->secondary->thread);
		}
	}
}

static void irq_validate_effective_affinity(struct irq_data *data)
{
	const struct cpumask *m = irq_data_get_effective_affinity_mask(data);
	struct irq_chip *chip = irq_data_get_irq_chip(data);
	static bool warned;

	if (!cpumask_empty(m) || warned)
		return;
	warned = true;
	pr_warn("genirq: irq_chip %s did not update eff. affinity mask of irq %u\n", chip->name, data->irq);
}

extern "C" int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_data_to_desc(data);
	struct irq_chip *chip = irq_data_get_irq_chip(data);
	struct cpumask *tmp_mask = raw_cpu_ptr(&__tmp_mask);
	int ret;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	// Not built yet: the managed-interrupt housekeeping set (CPU isolation); managed interrupts
	// use the mask as given.
	const struct cpumask *prog_mask = mask;

	if (force) {
		ret = chip->irq_set_affinity(data, prog_mask, true);
	} else {
		bitmap_and(tmp_mask->bits, prog_mask->bits, cpu_online_mask->bits, NR_CPUS);
		if (cpumask_empty(tmp_mask))
			return -EINVAL;
		ret = chip->irq_set_affinity(data, tmp_mask, false);
	}

	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		cpumask_copy(&desc->irq_common_data.affinity, mask);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		irq_validate_effective_affinity(data);
		irq_set_thread_affinity(desc);
		ret = 0;
	}
	return ret;
}

static void irq_set_affinity_pending(struct irq_data *data, const struct cpumask *dest)
{
	struct irq_desc *desc = irq_data_to_desc(data);

	irqd_set(data, IRQD_SETAFFINITY_PENDING);
	cpumask_copy(&desc->pending_mask, dest);
}

extern "C" int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_chip *chip = irq_data_get_irq_chip(data);
	struct irq_desc *desc = irq_data_to_desc(data);
	int ret = 0;

	lockdep_assert_held(&desc->lock);
	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	// Not activated yet: the controller takes the mask when the interrupt is activated.
	if (!irqd_is_activated(data) && irqd_affinity_on_activate(data)) {
		irq_data_update_affinity(data, mask);
		irq_data_update_effective_affinity(data, mask);
		irqd_set(data, IRQD_AFFINITY_SET);
		return 0;
	}

	if (irqd_can_move_in_process_context(data) && !irqd_is_setaffinity_pending(data)) {
		ret = irq_do_set_affinity(data, mask, force);
		// Vector management is busy: move at the next interrupt instead.
		if (ret == -EBUSY && !force) {
			irq_set_affinity_pending(data, mask);
			ret = 0;
		}
	} else {
		irq_set_affinity_pending(data, mask);
	}

	// Not built yet: affinity notifications (desc->affinity_notify) run on the system work queue,
	// and there are no work queues.
	irqd_set(data, IRQD_AFFINITY_SET);
	return ret;
}

static int __irq_set_affinity(unsigned int irq, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;

	if (!desc)
		return -EINVAL;
	raw_spin_lock_irqsave(&desc->lock, flags);
	int ret = irq_set_affinity_locked(irq_desc_get_irq_data(desc), mask, force);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

extern "C" int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, false);
}

extern "C" int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, true);
}

static bool __irq_can_set_affinity(struct irq_desc *desc)
{
	return desc && irqd_can_balance(&desc->irq_data) && desc->irq_data.chip &&
	       desc->irq_data.chip->irq_set_affinity;
}

extern "C" bool irq_can_set_affinity(unsigned int irq)
{
	return __irq_can_set_affinity(irq_to_desc(irq));
}

extern "C" bool irq_can_set_affinity_usr(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return __irq_can_set_affinity(desc) && !irqd_affinity_is_managed(&desc->irq_data);
}

extern "C" int __irq_apply_affinity_hint(unsigned int irq, const struct cpumask *m, bool setaffinity)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	desc->affinity_hint = m;
	irq_put_desc_unlock(desc, flags);
	if (m && setaffinity)
		__irq_set_affinity(irq, m, false);
	return 0;
}

// Affinity descriptors are only rewritten by a configuration this build does not have.
extern "C" int irq_update_affinity_desc(unsigned int, struct irq_affinity_desc *)
{
	return -EOPNOTSUPP;
}

// Not built yet: affinity notifiers (their reference count and work item need work queues);
// registering one is refused.
extern "C" int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || (desc_istate(desc) & IRQS_NMI))
		return -EINVAL;
	return -EOPNOTSUPP;
}

extern "C" int irq_setup_affinity(struct irq_desc *desc)
{
	struct cpumask *set = &irq_setup_affinity_mask;
	unsigned long flags;

	// Per-CPU, non-balanceable and chip-less interrupts keep what they have.
	if (!__irq_can_set_affinity(desc))
		return 0;

	raw_spin_lock_irqsave(&irq_setup_affinity_lock, flags);
	cpumask_copy(set, &irq_default_affinity);
	if (irqd_affinity_is_managed(&desc->irq_data) || irqd_has(&desc->irq_data, IRQD_AFFINITY_SET)) {
		const struct cpumask *own = &desc->irq_common_data.affinity;
		if (bitmap_intersects(own->bits, cpu_online_mask->bits, NR_CPUS))
			cpumask_copy(set, own);
		else
			irqd_clear(&desc->irq_data, IRQD_AFFINITY_SET);
	}
	bitmap_and(set->bits, set->bits, cpu_online_mask->bits, NR_CPUS);
	if (cpumask_empty(set))
		cpumask_copy(set, cpu_online_mask);
	int ret = irq_do_set_affinity(&desc->irq_data, set, false);
	raw_spin_unlock_irqrestore(&irq_setup_affinity_lock, flags);
	return ret;
}

// --------------------------------------------------------------------------------------------
// Enable and disable

extern "C" void __disable_irq(struct irq_desc *desc)
{
	if (!desc->depth++)
		irq_disable(desc);
}

static int __disable_irq_nosync(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	__disable_irq(desc);
	irq_put_desc_busunlock(desc, flags);
	return 0;
}

extern "C" void disable_irq_nosync(unsigned int irq)
{
	__disable_irq_nosync(irq);
}

extern "C" void disable_irq(unsigned int irq)
{
	might_sleep();
	if (!__disable_irq_nosync(irq))
		synchronize_irq(irq);
}

extern "C" bool disable_hardirq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

extern "C" void disable_nmi_nosync(unsigned int irq)
{
	disable_irq_nosync(irq);
}

extern "C" void __enable_irq(struct irq_desc *desc)
{
	switch (desc->depth) {
	case 0:
	unbalanced:
		WARN(1, KERN_WARNING "Unbalanced enable for IRQ %d\n", (int)irq_desc_get_irq(desc));
		break;
	case 1:
		if (desc_istate(desc) & IRQS_SUSPENDED)
			goto unbalanced;
		// Probing must not pick a line that was enabled on purpose.
		irq_settings_set(desc, _IRQ_NOPROBE);
		irq_startup(desc, true, true);
		break;
	default:
		desc->depth--;
	}
}

extern "C" void enable_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return;
	if (WARN(!desc->irq_data.chip, KERN_ERR "enable_irq before setup/request_irq: irq %u\n", irq))
		goto out;
	__enable_irq(desc);
out:
	irq_put_desc_busunlock(desc, flags);
}

extern "C" void enable_nmi(unsigned int irq)
{
	enable_irq(irq);
}

// --------------------------------------------------------------------------------------------
// Wake-up, controller state, parents

static int set_irq_wake_real(struct irq_desc *desc, unsigned int on)
{
	struct irq_chip *chip = desc->irq_data.chip;

	if (chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (chip->irq_set_wake)
		return chip->irq_set_wake(&desc->irq_data, on);
	return -ENXIO;
}

extern "C" int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	int ret = 0;

	if (!desc)
		return -EINVAL;
	if (desc_istate(desc) & IRQS_NMI) {
		ret = -EINVAL;
		goto out;
	}
	if (on) {
		if (desc->wake_depth++ == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 0;
			else
				irqd_set(&desc->irq_data, IRQD_WAKEUP_STATE);
		}
	} else {
		if (desc->wake_depth == 0) {
			WARN(1, "Unbalanced IRQ %d wake disable\n", (int)irq);
		} else if (--desc->wake_depth == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 1;
			else
				irqd_clear(&desc->irq_data, IRQD_WAKEUP_STATE);
		}
	}
out:
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

// The first level, outermost first, whose chip has the state operation; -ENODEV for a level
// without chip, -EINVAL when none has it.
template <typename Op>
static int irqchip_state_walk(unsigned int irq, Op op)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	int err = -EINVAL;

	if (!desc)
		return -EINVAL;
	for (struct irq_data *data = irq_desc_get_irq_data(desc); data; data = data->parent_data) {
		struct irq_chip *chip = irq_data_get_irq_chip(data);
		if (WARN_ON_ONCE(!chip)) {
			err = -ENODEV;
			break;
		}
		if (op(data, chip, &err))
			break;
	}
	irq_put_desc_busunlock(desc, flags);
	return err;
}

extern "C" int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state)
{
	return irqchip_state_walk(irq, [&](struct irq_data *data, struct irq_chip *chip, int *err) {
		if (!chip->irq_get_irqchip_state)
			return false;
		*err = chip->irq_get_irqchip_state(data, which, state);
		return true;
	});
}

extern "C" int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val)
{
	return irqchip_state_walk(irq, [&](struct irq_data *data, struct irq_chip *chip, int *err) {
		if (!chip->irq_set_irqchip_state)
			return false;
		*err = chip->irq_set_irqchip_state(data, which, val);
		return true;
	});
}

extern "C" int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	int ret = -ENOSYS;

	if (!desc)
		return -EINVAL;
	for (struct irq_data *data = irq_desc_get_irq_data(desc); data; data = data->parent_data) {
		struct irq_chip *chip = irq_data_get_irq_chip(data);
		if (chip && chip->irq_set_vcpu_affinity) {
			ret = chip->irq_set_vcpu_affinity(data, vcpu_info);
			break;
		}
	}
	irq_put_desc_unlock(desc, flags);
	return ret;
}

extern "C" int irq_set_parent(int irq, int parent_irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock((unsigned int)irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	desc->parent_irq = parent_irq;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

// --------------------------------------------------------------------------------------------
// Interrupt threads

extern "C" irqreturn_t irq_default_primary_handler(int, void *)
{
	return IRQ_WAKE_THREAD;
}

static irqreturn_t irq_nested_primary_handler(int irq, void *)
{
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

static irqreturn_t irq_forced_secondary_handler(int irq, void *)
{
	WARN(1, "Secondary action handler called for irq %d\n", irq);
	return IRQ_NONE;
}

// One-shot finalisation: the thread is done with its event; when every thread of the line is,
// the line may be unmasked.
static void irq_finalize_oneshot(struct irq_desc *desc, struct irqaction *action)
{
	if (!(desc_istate(desc) & IRQS_ONESHOT) || action->handler == irq_forced_secondary_handler)
		return;
again:
	chip_bus_lock(desc);
	raw_spin_lock_irq(&desc->lock);

	// The hard handler still runs on another CPU and may set our bit again: wait it out with the
	// locks dropped.
	if (unlikely(irqd_irq_inprogress(&desc->irq_data))) {
		raw_spin_unlock_irq(&desc->lock);
		chip_bus_sync_unlock(desc);
		cpu_relax();
		goto again;
	}

	// A new event already woke us: keep the bit, the line stays masked for that run.
	if (!test_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
		desc->threads_oneshot &= ~action->thread_mask;
		if (!desc->threads_oneshot && !irqd_irq_disabled(&desc->irq_data) &&
		    irqd_irq_masked(&desc->irq_data))
			unmask_threaded_irq(desc);
	}
	raw_spin_unlock_irq(&desc->lock);
	chip_bus_sync_unlock(desc);
}

static void irq_thread_check_affinity(struct irq_desc *desc, struct irqaction *action)
{
	struct cpumask mask;

	if (!test_and_clear_bit(IRQTF_AFFINITY, &action->thread_flags))
		return;
	raw_spin_lock_irq(&desc->lock);
	const struct cpumask *m = irq_data_get_effective_affinity_mask(&desc->irq_data);
	if (cpumask_empty(m))
		m = &desc->irq_common_data.affinity;
	cpumask_copy(&mask, m);
	raw_spin_unlock_irq(&desc->lock);
	set_cpus_allowed_ptr(current, &mask);
}

static irqreturn_t irq_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	irqreturn_t ret = action->thread_fn((int)action->irq, action->dev_id);

	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->threads_handled);
	irq_finalize_oneshot(desc, action);
	return ret;
}

// A forced thread runs what was a hard handler: with bottom halves and interrupts off as the
// handler expects, then lets pending softirqs run here.
static irqreturn_t irq_forced_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	local_bh_disable();
	local_irq_disable();
	irqreturn_t ret = action->thread_fn((int)action->irq, action->dev_id);
	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->threads_handled);
	local_irq_enable();
	irq_finalize_oneshot(desc, action);
	local_bh_enable();
	return ret;
}

static bool irq_wait_for_interrupt(struct irq_desc *desc, struct irqaction *action)
{
	for (;;) {
		set_current_state(TS_INTERRUPTIBLE);
		irq_thread_check_affinity(desc, action);

		if (kthread_should_stop()) {
			// Run once more for an event that came before the stop.
			if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
				__set_current_state(TS_RUNNING);
				return true;
			}
			__set_current_state(TS_RUNNING);
			return false;
		}
		if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
			__set_current_state(TS_RUNNING);
			return true;
		}
		schedule();
	}
}

static void wake_secondary_thread(struct irq_desc *desc, struct irqaction *action)
{
	struct irqaction *secondary = action->secondary;

	if (WARN_ON_ONCE(!secondary))
		return;
	raw_spin_lock_irq(&desc->lock);
	__irq_wake_thread(desc, secondary);
	raw_spin_unlock_irq(&desc->lock);
}

static int irq_thread(void *data)
{
	auto *action = static_cast<struct irqaction *>(data);
	struct irq_desc *desc = irq_to_desc(action->irq);
	irqreturn_t (*handler_fn)(struct irq_desc *, struct irqaction *);

	set_bit(IRQTF_READY, &action->thread_flags);
	wake_up(&desc->wait_for_threads);

	// Not built yet: sched_set_fifo (the scheduler has no call to switch a task to real-time
	// FIFO priority 50); interrupt threads run at the normal priority.
	if (force_irqthreads() && test_bit(IRQTF_FORCED_THREAD, &action->thread_flags))
		handler_fn = irq_forced_thread_fn;
	else
		handler_fn = irq_thread_fn;

	// Not built yet: task work; irq_thread_dtor would be queued here to clean up after a thread
	// that dies without being stopped (its share of threads_active and its one-shot bit).

	while (irq_wait_for_interrupt(desc, action)) {
		irqreturn_t ret = handler_fn(desc, action);
		if (ret == IRQ_WAKE_THREAD)
			wake_secondary_thread(desc, action);
		wake_threads_waitq(desc);
	}
	return 0;
}

extern "C" void irq_wake_thread(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;

	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return;
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action->dev_id == dev_id) {
			if (action->thread)
				__irq_wake_thread(desc, action);
			break;
		}
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

static int irq_setup_forced_threading(struct irqaction *new_action)
{
	if (!force_irqthreads())
		return 0;
	if (new_action->flags & (IRQ_REQ_NO_THREAD | IRQ_REQ_PERCPU | IRQ_REQ_ONESHOT))
		return 0;
	// Already a thread with the default primary: nothing to force.
	if (new_action->handler == irq_default_primary_handler)
		return 0;

	new_action->flags |= IRQ_REQ_ONESHOT;

	// Both a primary and a thread: the primary becomes the thread, the thread a second one.
	if (new_action->handler && new_action->thread_fn) {
		auto *sec = static_cast<struct irqaction *>(kzalloc(sizeof(struct irqaction), GFP_KERNEL));
		if (!sec)
			return -ENOMEM;
		sec->handler = irq_forced_secondary_handler;
		sec->thread_fn = new_action->thread_fn;
		sec->dev_id = new_action->dev_id;
		sec->irq = new_action->irq;
		sec->name = new_action->name;
		new_action->secondary = sec;
	}
	set_bit(IRQTF_FORCED_THREAD, &new_action->thread_flags);
	new_action->thread_fn = new_action->handler;
	new_action->handler = irq_default_primary_handler;
	return 0;
}

static int setup_irq_thread(struct irqaction *new_action, unsigned int irq, bool secondary)
{
	struct task_struct *t;

	if (!secondary)
		t = kthread_create(irq_thread, new_action, "irq/%d-%s", (int)irq, new_action->name);
	else
		t = kthread_create(irq_thread, new_action, "irq/%d-s-%s", (int)irq, new_action->name);
	if (IS_ERR(t))
		return (int)PTR_ERR(t);

	new_action->thread = get_task_struct(t);
	// The thread applies the interrupt's affinity to itself when it first runs.
	set_bit(IRQTF_AFFINITY, &new_action->thread_flags);
	return 0;
}

static int irq_request_resources(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;
	struct irq_chip *c = d->chip;

	return c->irq_request_resources ? c->irq_request_resources(d) : 0;
}

static void irq_release_resources(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;
	struct irq_chip *c = d->chip;

	if (c->irq_release_resources)
		c->irq_release_resources(d);
}

static void stop_and_put_threads(struct irqaction *action)
{
	if (action->thread) {
		kthread_stop_put(action->thread);
		action->thread = nullptr;
	}
	if (action->secondary && action->secondary->thread) {
		kthread_stop_put(action->secondary->thread);
		action->secondary->thread = nullptr;
	}
}

static int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irqaction *new_action)
{
	struct irqaction *old, **old_ptr;
	unsigned long flags, thread_mask = 0;
	int ret, nested, shared = 0;

	if (desc->irq_data.chip == &no_irq_chip)
		return -ENOSYS;
	// Not built yet: module references (try_module_get of the descriptor's owner); there are no
	// loadable modules.
	new_action->irq = irq;

	if (!(new_action->flags & IRQ_REQ_TRIGGER_MASK))
		new_action->flags |= irqd_get_trigger_type(&desc->irq_data);

	nested = irq_settings_is_nested_thread(desc);
	if (nested) {
		if (!new_action->thread_fn)
			return -EINVAL;
		// The parent's thread runs the action through handle_nested_irq.
		new_action->handler = irq_nested_primary_handler;
	} else if (irq_settings_can_thread(desc)) {
		ret = irq_setup_forced_threading(new_action);
		if (ret)
			return ret;
	}

	if (new_action->thread_fn && !nested) {
		ret = setup_irq_thread(new_action, irq, false);
		if (ret)
			return ret;
		if (new_action->secondary) {
			ret = setup_irq_thread(new_action->secondary, irq, true);
			if (ret)
				goto out_thread;
		}
	}

	if (desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)
		new_action->flags &= ~IRQ_REQ_ONESHOT;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);

	if (!desc->action) {
		ret = irq_request_resources(desc);
		if (ret) {
			pr_err("genirq: Failed to request resources for %s (irq %d) on irqchip %s\n",
			       new_action->name, (int)irq, desc->irq_data.chip->name);
			goto out_bus_unlock;
		}
	}

	raw_spin_lock_irqsave(&desc->lock, flags);
	old_ptr = &desc->action;
	old = *old_ptr;
	if (old) {
		unsigned int oldtype;

		if (desc_istate(desc) & IRQS_NMI) {
			pr_err("genirq: Invalid attempt to share NMI for %s (irq %d) on irqchip %s.\n",
			       new_action->name, (int)irq, desc->irq_data.chip->name);
			ret = -EINVAL;
			goto out_unlock;
		}

		// The line's trigger is the first requester's unless a default trigger was applied.
		if (irqd_trigger_type_was_set(&desc->irq_data)) {
			oldtype = irqd_get_trigger_type(&desc->irq_data);
		} else {
			oldtype = new_action->flags & IRQ_REQ_TRIGGER_MASK;
			irqd_set_trigger_type(&desc->irq_data, oldtype);
		}

		if (!((old->flags & new_action->flags) & IRQ_REQ_SHARED) ||
		    (oldtype != (new_action->flags & IRQ_REQ_TRIGGER_MASK)))
			goto mismatch;
		if ((old->flags & IRQ_REQ_ONESHOT) && (new_action->flags & IRQ_REQ_COND_ONESHOT))
			new_action->flags |= IRQ_REQ_ONESHOT;
		else if ((old->flags ^ new_action->flags) & IRQ_REQ_ONESHOT)
			goto mismatch;
		if ((old->flags ^ new_action->flags) & IRQ_REQ_PERCPU)
			goto mismatch;

		do {
			thread_mask |= old->thread_mask;
			old_ptr = &old->next;
			old = *old_ptr;
		} while (old);
		shared = 1;
	}

	if (new_action->flags & IRQ_REQ_ONESHOT) {
		// Every bit taken: 64 one-shot sharers already.
		if (thread_mask == ~0UL) {
			ret = -EBUSY;
			goto out_unlock;
		}
		new_action->thread_mask = 1UL << __builtin_ctzl(~thread_mask);
	} else if (new_action->handler == irq_default_primary_handler &&
	           !(desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)) {
		// A level interrupt would fire forever while the thread has not run yet.
		pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n",
		       new_action->name, (int)irq);
		ret = -EINVAL;
		goto out_unlock;
	}

	if (!shared) {
		if (new_action->flags & IRQ_REQ_TRIGGER_MASK) {
			ret = __irq_set_trigger(desc, new_action->flags & IRQ_REQ_TRIGGER_MASK);
			if (ret)
				goto out_unlock;
		}
		ret = irq_activate(desc);
		if (ret)
			goto out_unlock;

		desc_istate(desc) &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_DISABLED | IRQS_ONESHOT | IRQS_WAITING);
		irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);

		if (new_action->flags & IRQ_REQ_PERCPU) {
			irqd_set(&desc->irq_data, IRQD_PER_CPU);
			irq_settings_set(desc, _IRQ_PER_CPU);
			if (new_action->flags & IRQ_REQ_NO_DEBUG)
				irq_settings_set(desc, _IRQ_NO_DEBUG);
		}
		// Not built yet: "noirqdebug" (spurious detection is not built, so nothing to switch off).
		if (new_action->flags & IRQ_REQ_ONESHOT)
			desc_istate(desc) |= IRQS_ONESHOT;
		if (new_action->flags & IRQ_REQ_NOBALANCING) {
			irq_settings_set(desc, _IRQ_NO_BALANCING);
			irqd_set(&desc->irq_data, IRQD_NO_BALANCING);
		}

		if (!(new_action->flags & IRQ_REQ_NO_AUTOEN) && irq_settings_can_autoenable(desc)) {
			irq_startup(desc, true, false);
		} else {
			// A shared line left off would starve the other sharers.
			WARN_ON_ONCE(new_action->flags & IRQ_REQ_SHARED);
			desc->depth = 1;
		}
	} else if (new_action->flags & IRQ_REQ_TRIGGER_MASK) {
		unsigned int nmsk = new_action->flags & IRQ_REQ_TRIGGER_MASK;
		unsigned int omsk = irqd_get_trigger_type(&desc->irq_data);

		if (nmsk != omsk)
			pr_warn("genirq: irq %d uses trigger mode %u; requested %u\n", (int)irq, omsk, nmsk);
	}

	*old_ptr = new_action;
	irq_pm_install_action(desc, new_action);
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;

	// A line disabled as spurious gets another chance with a new driver on it.
	if (shared && (desc_istate(desc) & IRQS_SPURIOUS_DISABLED)) {
		desc_istate(desc) &= ~IRQS_SPURIOUS_DISABLED;
		__enable_irq(desc);
	}

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);

	// Start the threads and wait until each reports ready, so none is stopped before it ran.
	if (new_action->thread) {
		wake_up_process(new_action->thread);
		wait_event(desc->wait_for_threads, test_bit(IRQTF_READY, &new_action->thread_flags));
	}
	if (new_action->secondary && new_action->secondary->thread) {
		struct irqaction *sec = new_action->secondary;
		wake_up_process(sec->thread);
		wait_event(desc->wait_for_threads, test_bit(IRQTF_READY, &sec->thread_flags));
	}

	register_irq_proc(irq, desc);
	new_action->dir = nullptr;
	register_handler_proc(irq, new_action);
	return 0;

mismatch:
	if (!(new_action->flags & IRQ_REQ_PROBE_SHARED)) {
		pr_err("genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", (int)irq, new_action->flags,
		       new_action->name, old->flags, old->name);
	}
	ret = -EBUSY;

out_unlock:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (!desc->action)
		irq_release_resources(desc);
out_bus_unlock:
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
out_thread:
	stop_and_put_threads(new_action);
	return ret;
}

static struct irqaction *__free_irq(struct irq_desc *desc, void *dev_id)
{
	unsigned int irq = desc->irq_data.irq;
	struct irqaction *action, **action_ptr;
	unsigned long flags;

	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", (int)irq);

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, flags);

	action_ptr = &desc->action;
	for (;;) {
		action = *action_ptr;
		if (!action) {
			WARN(1, "Trying to free already-free IRQ %d\n", (int)irq);
			raw_spin_unlock_irqrestore(&desc->lock, flags);
			chip_bus_sync_unlock(desc);
			mutex_unlock(&desc->request_mutex);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
		action_ptr = &action->next;
	}

	*action_ptr = action->next;
	irq_pm_remove_action(desc, action);

	if (!desc->action) {
		irq_settings_clr(desc, _IRQ_DISABLE_UNLAZY);
		irq_shutdown(desc);
	}
	if (WARN_ON_ONCE(desc->affinity_hint))
		desc->affinity_hint = nullptr;

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	// The one-shot finalisation of a stopping thread takes the bus lock itself.
	chip_bus_sync_unlock(desc);

	unregister_handler_proc(irq, action);

	// A handler may still run on another CPU or in a thread: wait until neither does.
	__synchronize_irq(desc);

	// request_mutex, still held, keeps the one-shot bit a stopping thread may still clear from
	// being handed to a new action meanwhile.
	stop_and_put_threads(action);

	if (!desc->action) {
		chip_bus_lock(desc);
		raw_spin_lock_irqsave(&desc->lock, flags);
		irq_domain_deactivate_irq(&desc->irq_data);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		irq_release_resources(desc);
		chip_bus_sync_unlock(desc);
	}

	mutex_unlock(&desc->request_mutex);
	irq_chip_pm_put(&desc->irq_data);
	kfree(action->secondary);
	return action;
}

extern "C" const void *free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return nullptr;
	if (WARN_ON(desc->affinity_notify))
		desc->affinity_notify = nullptr;

	struct irqaction *action = __free_irq(desc, dev_id);
	if (!action)
		return nullptr;
	const char *devname = action->name;
	kfree(action);
	return devname;
}

extern "C" int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
                                    unsigned long irqflags, const char *devname, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;

	// A shared line needs a cookie to tell its actions apart; a shared line left disabled would
	// starve the others; suspend flags must agree.
	if (((irqflags & IRQ_REQ_SHARED) && !dev_id) ||
	    ((irqflags & IRQ_REQ_SHARED) && (irqflags & IRQ_REQ_NO_AUTOEN)) ||
	    (!(irqflags & IRQ_REQ_SHARED) && (irqflags & IRQ_REQ_COND_SUSPEND)) ||
	    ((irqflags & IRQ_REQ_NO_SUSPEND) && (irqflags & IRQ_REQ_COND_SUSPEND)))
		return -EINVAL;

	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (!irq_settings_can_request(desc) || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return -EINVAL;

	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	auto *action = static_cast<struct irqaction *>(kzalloc(sizeof(struct irqaction), GFP_KERNEL));
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = (unsigned int)irqflags;
	action->name = devname;
	action->dev_id = dev_id;

	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0) {
		kfree(action);
		return ret;
	}

	ret = __setup_irq(irq, desc, action);
	if (ret) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action->secondary);
		kfree(action);
	}
	return ret;
}

extern "C" int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
                                       const char *name, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (irq_settings_is_nested_thread(desc)) {
		int ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return !ret ? IRQC_IS_NESTED : ret;
	}
	int ret = request_irq(irq, handler, flags, name, dev_id);
	return !ret ? IRQC_IS_HARDIRQ : ret;
}

// --------------------------------------------------------------------------------------------
// Queries

extern "C" int can_request_irq(unsigned int irq, unsigned long irqflags)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	int canrequest = 0;

	if (!desc)
		return 0;
	if (irq_settings_can_request(desc)) {
		if (!desc->action || (irqflags & desc->action->flags & IRQ_REQ_SHARED))
			canrequest = 1;
	}
	irq_put_desc_unlock(desc, flags);
	return canrequest;
}

extern "C" bool irq_has_action(unsigned int irq)
{
	return irq_desc_has_action(irq_to_desc(irq));
}

extern "C" bool irq_check_status_bit(unsigned int irq, unsigned int bitmask)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return desc && (desc->status_use_accessors & bitmask);
}
