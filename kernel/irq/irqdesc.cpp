// Interrupt descriptors: the sparse table of numbers, allocation and freeing, lookup, running a
// descriptor's flow handler, per-CPU counters and the read-only per-interrupt views.
#include <zorvo/init.h>
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/irqdomain.h>
#include <zorvo/bitmap-str.h>
#include <zorvo/bug.h>
#include <zorvo/errno.h>
#include <zorvo/gfp.h>
#include <zorvo/kernel_stat.h>
#include <zorvo/kthread.h>
#include <zorvo/mutex.h>
#include <zorvo/percpu.h>
#include <zorvo/preempt.h>
#include <zorvo/printk.h>
#include <zorvo/rcupdate.h>
#include <zorvo/slab.h>
#include <zorvo/smp.h>
#include <zorvo/sprintf.h>
#include <zorvo/xarray.h>
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include "internals.h"

extern "C" {
int nr_irqs = NR_IRQS;
struct cpumask irq_default_affinity;
}

// The sparse-IRQ mutex: serialises inserts, erases, nr_irqs updates and the per-interrupt sysfs
// registration. Lookups take no lock.
static DEFINE_MUTEX(sparse_irq_lock);

// Not built yet: the maple tree (only its initialisation exists); the descriptor table is an
// xarray keyed by number until it is, with the same lock-free lookups and external writer lock.
static DEFINE_XARRAY(sparse_irqs); // writers hold sparse_irq_lock

// Largest number the table may hold.
static constexpr unsigned int IRQ_NUM_LIMIT = 0x7fffffffu;

extern "C" __weak int arch_probe_nr_irqs(void)
{
	return 16;
}

extern "C" __weak int arch_early_irq_init(void)
{
	return 0;
}

extern "C" __weak unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	return from;
}

// --------------------------------------------------------------------------------------------
// Allocation

static void desc_set_defaults(unsigned int irq, struct irq_desc *desc, const struct cpumask *affinity,
                              struct module *owner)
{
	desc->irq_common_data.handler_data = nullptr;
	desc->irq_common_data.msi_desc = nullptr;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.irq = irq;
	desc->irq_data.chip = (struct irq_chip *)&no_irq_chip;
	desc->irq_data.chip_data = nullptr;
	desc->status_use_accessors = _IRQ_DEFAULT_INIT_FLAGS;
	desc->irq_common_data.state_use_accessors = IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED;
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	desc->tot_count = 0;
	desc->name = nullptr;
	desc->owner = owner;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		per_cpu_ptr(desc->kstat_irqs, cpu)->cnt = 0;
	cpumask_copy(&desc->irq_common_data.affinity, affinity ? affinity : &irq_default_affinity);
	cpumask_clear(&desc->pending_mask);
	cpumask_clear(&desc->irq_common_data.effective_affinity);
}

static struct irq_desc *alloc_desc(unsigned int irq, int node, u32 flags, const struct cpumask *affinity,
                                   struct module *owner)
{
	auto *desc = static_cast<struct irq_desc *>(kzalloc_node(sizeof(struct irq_desc), GFP_KERNEL, node));
	if (!desc)
		return nullptr;
	desc->kstat_irqs = static_cast<struct irqstat __percpu *>(__alloc_percpu(sizeof(struct irqstat), 4));
	if (!desc->kstat_irqs) {
		kfree(desc);
		return nullptr;
	}
	raw_spin_lock_init(&desc->lock);
	mutex_init(&desc->request_mutex);
	init_waitqueue_head(&desc->wait_for_threads);
	desc_set_defaults(irq, desc, affinity, owner);
	desc->irq_common_data.state_use_accessors |= flags;
	INIT_HLIST_NODE(&desc->resend_node);
	// Not built yet: kobj initialisation with the descriptor's object type (sysfs); the release
	// that frees the counters and the descriptor is delayed_free_desc below.
	return desc;
}

static void free_desc_mem(struct irq_desc *desc)
{
	kfree(desc->percpu_enabled);
	free_percpu(desc->kstat_irqs);
	kfree(desc);
}

// The release of a descriptor's last reference, one grace period after it left the table.
static void delayed_free_desc(struct callback_head *rhp)
{
	free_desc_mem(container_of(rhp, struct irq_desc, rcu));
}

// Not built yet: sysfs; /sys/kernel/irq has no parent object, so no descriptor is added under it
// ("%d", IRQS_SYSFS on success, "Failed to add kobject for irq %d" on failure). The files' contents
// are produced by the irq_sysfs_*_show functions below.
static void irq_sysfs_add(int, struct irq_desc *)
{
}

static void irq_sysfs_del(struct irq_desc *desc)
{
	if (desc_istate(desc) & IRQS_SYSFS) {
		// Not built yet: kobject_del (sysfs).
		desc_istate(desc) &= ~IRQS_SYSFS;
	}
}

static void irq_insert_desc(unsigned int irq, struct irq_desc *desc)
{
	void *old = xa_store(&sparse_irqs, irq, desc, GFP_KERNEL);
	WARN_ON(xa_is_err(old) || old);
}

static void delete_irq_desc(unsigned int irq)
{
	xa_erase(&sparse_irqs, irq);
}

static void free_desc(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	unregister_irq_proc(irq, desc);
	irq_sysfs_del(desc);
	delete_irq_desc(irq);
	call_rcu(&desc->rcu, delayed_free_desc);
}

// The lowest start >= from of cnt free consecutive numbers below the limit, or -1.
static long irq_find_free_area(unsigned int from, unsigned int cnt)
{
	unsigned long start = from;
	unsigned long index = from;

	for (;;) {
		if (start + cnt > (unsigned long)IRQ_NUM_LIMIT)
			return -1;
		void *entry = xa_find(&sparse_irqs, &index, start + cnt - 1, XA_PRESENT);
		if (!entry)
			return (long)start;
		start = index + 1;
		index = start;
	}
}

extern "C" int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
                                 const struct irq_affinity_desc *affinity)
{
	if (!cnt)
		return -EINVAL;
	if (irq >= 0) {
		if (from > (unsigned int)irq)
			return -EINVAL;
		from = (unsigned int)irq;
	} else {
		from = arch_dynirq_lower_bound(from);
	}

	mutex_lock(&sparse_irq_lock);
	int ret;
	long start = irq_find_free_area(from, cnt);
	if (start < 0) {
		ret = -ENOSPC;
		goto unlock;
	}
	if (irq >= 0 && start != irq) {
		ret = -EEXIST;
		goto unlock;
	}
	if ((unsigned long)start + cnt > (unsigned long)nr_irqs) {
		if ((unsigned long)start + cnt > (unsigned long)INT32_MAX) {
			ret = -ENOMEM;
			goto unlock;
		}
		nr_irqs = (int)(start + cnt);
	}
	if (affinity) {
		for (unsigned int i = 0; i < cnt; i++) {
			if (cpumask_empty(&affinity[i].mask)) {
				ret = -EINVAL;
				goto unlock;
			}
		}
	}
	for (unsigned int i = 0; i < cnt; i++) {
		const struct cpumask *mask = nullptr;
		u32 flags = 0;
		if (affinity) {
			flags = IRQD_AFFINITY_SET;
			if (affinity[i].is_managed)
				flags |= IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN;
			mask = &affinity[i].mask;
		}
		struct irq_desc *desc = alloc_desc((unsigned int)start + i, node, flags, mask, owner);
		if (!desc) {
			// Undo this call only, newest first.
			while (i-- > 0)
				free_desc((unsigned int)start + i);
			ret = -ENOMEM;
			goto unlock;
		}
		irq_insert_desc((unsigned int)start + i, desc);
		irq_sysfs_add((int)start + (int)i, desc);
	}
	ret = (int)start;
unlock:
	mutex_unlock(&sparse_irq_lock);
	return ret;
}

extern "C" void irq_free_descs(unsigned int from, unsigned int cnt)
{
	if (from >= (unsigned int)nr_irqs || (unsigned long)from + cnt > (unsigned long)nr_irqs)
		return;
	mutex_lock(&sparse_irq_lock);
	for (unsigned int i = 0; i < cnt; i++)
		free_desc(from + i);
	mutex_unlock(&sparse_irq_lock);
}

extern "C" void irq_lock_sparse(void)
{
	mutex_lock(&sparse_irq_lock);
}

extern "C" void irq_unlock_sparse(void)
{
	mutex_unlock(&sparse_irq_lock);
}

// --------------------------------------------------------------------------------------------
// Lookup

extern "C" struct irq_desc *irq_to_desc(unsigned int irq)
{
	return static_cast<struct irq_desc *>(xa_load(&sparse_irqs, irq));
}

extern "C" unsigned int irq_get_next_irq(unsigned int offset)
{
	unsigned int limit = (unsigned int)nr_irqs;
	if (offset >= limit)
		return limit;
	unsigned long index = offset;
	if (!xa_find(&sparse_irqs, &index, limit - 1, XA_PRESENT))
		return limit;
	return (unsigned int)index;
}

extern "C" struct irq_data *irq_get_irq_data(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc ? &desc->irq_data : nullptr;
}

extern "C" struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	if (check & _IRQ_DESC_CHECK) {
		bool percpu = irq_settings_is_per_cpu_devid(desc);
		if ((check & _IRQ_DESC_PERCPU) ? !percpu : percpu)
			return nullptr;
	}
	if (bus)
		chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, *flags);
	return desc;
}

extern "C" void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus)
{
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (bus)
		chip_bus_sync_unlock(desc);
}

// --------------------------------------------------------------------------------------------
// Per-CPU-device interrupts

extern "C" int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || desc->percpu_enabled)
		return -EINVAL;
	desc->percpu_enabled = static_cast<struct cpumask *>(kzalloc(sizeof(struct cpumask), GFP_KERNEL));
	if (!desc->percpu_enabled)
		return -ENOMEM;
	desc->percpu_affinity = affinity ? affinity : cpu_possible_mask;
	irq_modify_status(irq, 0, _IRQ_NOAUTOEN | _IRQ_PER_CPU | _IRQ_NOTHREAD | _IRQ_NOPROBE | _IRQ_PER_CPU_DEVID);
	return 0;
}

extern "C" int irq_set_percpu_devid(unsigned int irq)
{
	return irq_set_percpu_devid_partition(irq, nullptr);
}

extern "C" int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !desc->percpu_enabled)
		return -EINVAL;
	if (affinity)
		cpumask_copy(affinity, desc->percpu_affinity);
	return 0;
}

// --------------------------------------------------------------------------------------------
// Running a flow handler

extern "C" int handle_irq_desc(struct irq_desc *desc)
{
	if (!desc)
		return -EINVAL;
	if (WARN_ON_ONCE(!in_hardirq() && irqd_is_handle_enforce_irqctx(&desc->irq_data)))
		return -EPERM;
	generic_handle_irq_desc(desc);
	return 0;
}

extern "C" int generic_handle_irq(unsigned int irq)
{
	return handle_irq_desc(irq_to_desc(irq));
}

extern "C" int generic_handle_irq_safe(unsigned int irq)
{
	unsigned long flags = arch_local_irq_save();
	int ret = handle_irq_desc(irq_to_desc(irq));
	arch_local_irq_restore(flags);
	return ret;
}

extern "C" int generic_handle_domain_irq(struct irq_domain *domain, unsigned long hwirq)
{
	return handle_irq_desc(irq_resolve_mapping(domain, hwirq));
}

extern "C" int generic_handle_domain_irq_safe(struct irq_domain *domain, unsigned long hwirq)
{
	unsigned long flags = arch_local_irq_save();
	int ret = handle_irq_desc(irq_resolve_mapping(domain, hwirq));
	arch_local_irq_restore(flags);
	return ret;
}

extern "C" int generic_handle_domain_nmi(struct irq_domain *domain, unsigned long hwirq)
{
	WARN_ON_ONCE(!in_nmi());
	return handle_irq_desc(irq_resolve_mapping(domain, hwirq));
}

// --------------------------------------------------------------------------------------------
// Statistics

void __kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	raw_cpu_inc(desc->kstat_irqs->cnt);
	raw_cpu_inc(kstat.irqs_sum);
}

void kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	__kstat_incr_irqs_this_cpu(desc);
	desc->tot_count++;
}

extern "C" void kstat_incr_irq_this_cpu(unsigned int irq)
{
	kstat_incr_irqs_this_cpu(irq_to_desc(irq));
}

extern "C" unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc && desc->kstat_irqs ? per_cpu_ptr(desc->kstat_irqs, cpu)->cnt : 0;
}

static bool irq_is_nmi(struct irq_desc *desc)
{
	return desc_istate(desc) & IRQS_NMI;
}

extern "C" unsigned int kstat_irqs_usr(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !desc->kstat_irqs)
		return 0;
	if (!irq_settings_is_per_cpu_devid(desc) && !irq_settings_is_per_cpu(desc) && !irq_is_nmi(desc))
		return desc->tot_count;
	unsigned int sum = 0, cpu;
	for_each_possible_cpu(cpu)
		sum += per_cpu_ptr(desc->kstat_irqs, cpu)->cnt;
	return sum;
}

// --------------------------------------------------------------------------------------------
// /sys/kernel/irq/<N>/ file contents

extern "C" long irq_sysfs_per_cpu_count_show(struct irq_desc *desc, char *buf)
{
	long len = 0;
	const char *p = "";
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		unsigned int c = desc->kstat_irqs ? per_cpu_ptr(desc->kstat_irqs, cpu)->cnt : 0;
		len += scnprintf(buf + len, PAGE_SIZE - (size_t)len, "%s%u", p, c);
		p = ",";
	}
	len += scnprintf(buf + len, PAGE_SIZE - (size_t)len, "\n");
	return len;
}

extern "C" long irq_sysfs_chip_name_show(struct irq_desc *desc, char *buf)
{
	unsigned long flags;
	long len = 0;
	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->irq_data.chip && desc->irq_data.chip->name)
		len = scnprintf(buf, PAGE_SIZE, "%s\n", desc->irq_data.chip->name);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return len;
}

extern "C" long irq_sysfs_hwirq_show(struct irq_desc *desc, char *buf)
{
	unsigned long flags;
	long len = 0;
	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->irq_data.domain)
		len = scnprintf(buf, PAGE_SIZE, "%lu\n", desc->irq_data.hwirq);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return len;
}

extern "C" long irq_sysfs_type_show(struct irq_desc *desc, char *buf)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	long len = scnprintf(buf, PAGE_SIZE, "%s\n", irqd_is_level_type(&desc->irq_data) ? "level" : "edge");
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return len;
}

extern "C" long irq_sysfs_wakeup_show(struct irq_desc *desc, char *buf)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	long len = scnprintf(buf, PAGE_SIZE, "%s\n", irqd_is_wakeup_set(&desc->irq_data) ? "enabled" : "disabled");
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return len;
}

extern "C" long irq_sysfs_name_show(struct irq_desc *desc, char *buf)
{
	unsigned long flags;
	long len = 0;
	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->name)
		len = scnprintf(buf, PAGE_SIZE, "%s\n", desc->name);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return len;
}

extern "C" long irq_sysfs_actions_show(struct irq_desc *desc, char *buf)
{
	unsigned long flags;
	long len = 0;
	const char *p = "";
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		len += scnprintf(buf + len, PAGE_SIZE - (size_t)len, "%s%s", p, action->name);
		p = ",";
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (len)
		len += scnprintf(buf + len, PAGE_SIZE - (size_t)len, "\n");
	return len;
}

// Not built yet: sysfs (kernel_kobj, kobject_create_and_add); /sys/kernel/irq and its
// per-interrupt directories wait for it. Here the parent would be created under the sparse-IRQ
// mutex and every existing descriptor added below it.
static int __init irq_sysfs_init(void)
{
	return 0;
}
postcore_initcall(irq_sysfs_init);

// "irqaffinity=": the default affinity of new interrupts; the boot CPU always serves them too.
static int __init irq_affinity_setup(char *str)
{
	struct cpumask mask = {};

	if (bitmap_parselist(str, mask.bits, NR_CPUS))
		pr_warn("irqaffinity: bad CPU list \"%s\"\n", str);
	cpumask_set_cpu(smp_processor_id(), &mask);
	cpumask_copy(&irq_default_affinity, &mask);
	return 1;
}
__setup("irqaffinity=", irq_affinity_setup);

// --------------------------------------------------------------------------------------------
// Boot

extern "C" void __init early_irq_init(void)
{
	if (cpumask_empty(&irq_default_affinity))
		bitmap_fill(irq_default_affinity.bits, NR_CPUS);

	int initcnt = arch_probe_nr_irqs();
	pr_info("NR_IRQS: %d, nr_irqs: %d, preallocated irqs: %d\n", NR_IRQS, nr_irqs, initcnt);
	if (initcnt > nr_irqs)
		nr_irqs = initcnt;

	for (int i = 0; i < initcnt; i++) {
		struct irq_desc *desc = alloc_desc((unsigned int)i, NUMA_NO_NODE, 0, nullptr, nullptr);
		if (WARN_ON(!desc))
			break;
		irq_insert_desc((unsigned int)i, desc);
	}
	arch_early_irq_init();
}
