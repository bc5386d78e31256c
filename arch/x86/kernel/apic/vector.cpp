// The x86 vector domain: the innermost level of every interrupt hierarchy. It gives each IRQ a
// (CPU, vector) pair from the vector matrix, enters it in that CPU's vector_irq table, tells the
// outer levels what to program (irq_cfg), and moves IRQs between CPUs keeping the old vector
// valid until the first interrupt arrives on the new one; a timer on the old CPU then frees it.
#include <asm/hw_irq.h>
#include <asm/apic.h>
#include <asm/apicdef.h>
#include <asm/desc.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <asm/irqdomain.h>
#include <trace/events/irq_vectors.h>
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/guard.h>
#include <zorvo/init.h>
#include <zorvo/irq.h>
#include <zorvo/irq_matrix.h>
#include <zorvo/irqdesc.h>
#include <zorvo/irqdomain.h>
#include <zorvo/jiffies.h>
#include <zorvo/lockdep.h>
#include <zorvo/msi.h>
#include <zorvo/panic.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/slab.h>
#include <zorvo/smp.h>
#include <zorvo/spinlock.h>
#include <zorvo/string.h>
#include <zorvo/timer.h>

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif

// Per-IRQ state of this level (the level's chip_data). Protected by vector_assign_lock.
struct apic_chip_data {
	struct irq_cfg hw_irq_cfg;
	unsigned int vector;
	unsigned int prev_vector;
	unsigned int cpu;
	unsigned int prev_cpu;
	unsigned int irq;
	struct hlist_node clist;
	unsigned int move_in_progress : 1, is_managed : 1, can_reserve : 1, has_reserved : 1;
};

// Old vectors of moved IRQs waiting to be released on this CPU, and the timer that releases them.
struct vector_cleanup {
	struct hlist_head head; /* protected by vector_assign_lock */
	struct timer_list timer;
};

struct irq_domain *apic_vector_domain;
struct irq_matrix *x86_vector_matrix;
DEFINE_PER_CPU(vector_irq_t, vector_irq);

static DEFINE_RAW_SPINLOCK(vector_assign_lock);
static struct cpumask vector_scratch_mask; /* protected by vector_assign_lock */
static DEFINE_PER_CPU(struct vector_cleanup, vector_cleanup);

static int apic_set_affinity(struct irq_data *irqd, const struct cpumask *dest, bool force);
static int apic_retrigger_irq(struct irq_data *irqd);
static void x86_vector_msi_compose_msg(struct irq_data *data, struct msi_msg *msg);

// The innermost chip: acknowledges edges, moves vectors, re-sends and composes MSI messages.
static constexpr struct irq_chip make_lapic_controller(void)
{
	struct irq_chip c {};

	c.name = "APIC";
	c.irq_ack = apic_ack_edge;
	c.irq_set_affinity = apic_set_affinity;
	c.irq_retrigger = apic_retrigger_irq;
	c.irq_compose_msi_msg = x86_vector_msi_compose_msg;
	return c;
}
static struct irq_chip lapic_controller = make_lapic_controller();


extern "C" void lock_vector_lock(void)
{
	// Bring-up holds it across setting the CPU online and rebuilding its vector table.
	raw_spin_lock(&vector_assign_lock);
}

extern "C" void unlock_vector_lock(void)
{
	raw_spin_unlock(&vector_assign_lock);
}

extern "C" void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask)
{
	memset(info, 0, sizeof(*info));
	info->mask = mask;
}

extern "C" void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src)
{
	if (src)
		*dst = *src;
	else
		memset(dst, 0, sizeof(*dst));
}

static struct apic_chip_data *apic_chip_data(struct irq_data *irqd)
{
	if (!irqd)
		return NULL;
	while (irqd->parent_data)
		irqd = irqd->parent_data;
	return static_cast<struct apic_chip_data *>(irqd->chip_data);
}

extern "C" struct irq_cfg *irqd_cfg(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	return apicd ? &apicd->hw_irq_cfg : NULL;
}

extern "C" struct irq_cfg *irq_cfg(unsigned int irq)
{
	return irqd_cfg(irq_get_irq_data(irq));
}

static struct apic_chip_data *alloc_apic_chip_data(int node)
{
	(void)node;
	struct apic_chip_data *apicd =
		static_cast<struct apic_chip_data *>(kzalloc(sizeof(*apicd), GFP_KERNEL));

	if (apicd)
		INIT_HLIST_NODE(&apicd->clist);
	return apicd;
}

static void free_apic_chip_data(struct apic_chip_data *apicd)
{
	kfree(apicd);
}

static void apic_update_irq_cfg(struct irq_data *irqd, unsigned int vector, unsigned int cpu)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	lockdep_assert_held(&vector_assign_lock);

	apicd->hw_irq_cfg.vector = vector;
	apicd->hw_irq_cfg.dest_apicid = apic->calc_dest_apicid(cpu);
	irq_data_update_effective_affinity(irqd, cpumask_of(cpu));
	trace_vector_config(irqd->irq, vector, cpu, apicd->hw_irq_cfg.dest_apicid);
}

static void apic_update_vector(struct irq_data *irqd, unsigned int newvec, unsigned int newcpu)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	struct irq_desc *desc = irq_data_to_desc(irqd);
	bool managed = irqd_affinity_is_managed(irqd);

	lockdep_assert_held(&vector_assign_lock);

	trace_vector_update(irqd->irq, newvec, newcpu, apicd->vector, apicd->cpu);

	apicd->prev_vector = 0;
	if (!apicd->vector || apicd->vector == MANAGED_IRQ_SHUTDOWN_VECTOR)
		goto setnew;
	// The old vector stays valid on its CPU until the first interrupt arrives on the new one;
	// on an offline CPU nothing can arrive any more and it is released at once.
	if (cpu_online(apicd->cpu)) {
		apicd->move_in_progress = true;
		apicd->prev_vector = apicd->vector;
		apicd->prev_cpu = apicd->cpu;
		WARN_ON_ONCE(apicd->cpu == newcpu);
	} else {
		irq_matrix_free(x86_vector_matrix, apicd->cpu, apicd->vector, managed);
	}

setnew:
	apicd->vector = newvec;
	apicd->cpu = newcpu;
	BUG_ON(vector_irq_is_desc(per_cpu(vector_irq, newcpu)[newvec]));
	per_cpu(vector_irq, newcpu)[newvec] = desc;
}

static void vector_assign_managed_shutdown(struct irq_data *irqd)
{
	unsigned int cpu = cpumask_first(cpu_online_mask);

	apic_update_irq_cfg(irqd, MANAGED_IRQ_SHUTDOWN_VECTOR, cpu);
}

static int reserve_managed_vector(struct irq_data *irqd)
{
	const struct cpumask *affmsk = irq_data_get_affinity_mask(irqd);
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	int ret;

	raw_spin_irqsave_guard g(&vector_assign_lock);
	apicd->is_managed = true;
	ret = irq_matrix_reserve_managed(x86_vector_matrix, affmsk);
	trace_vector_reserve_managed(irqd->irq, ret);
	return ret;
}

static void reserve_irq_vector_locked(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	irq_matrix_reserve(x86_vector_matrix);
	apicd->can_reserve = true;
	apicd->has_reserved = true;
	irqd_set_can_reserve(irqd);
	trace_vector_reserve(irqd->irq, 0);
	vector_assign_managed_shutdown(irqd);
}

static int reserve_irq_vector(struct irq_data *irqd)
{
	raw_spin_irqsave_guard g(&vector_assign_lock);
	reserve_irq_vector_locked(irqd);
	return 0;
}

static int assign_vector_locked(struct irq_data *irqd, const struct cpumask *dest)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	bool resvd = apicd->has_reserved;
	unsigned int cpu = apicd->cpu;
	int vector = (int)apicd->vector;

	lockdep_assert_held(&vector_assign_lock);

	// Already on a CPU of the mask: nothing to do.
	if (vector && cpu_online(cpu) && cpumask_test_cpu(cpu, dest))
		return 0;
	// A move is under way, or its old vector is not released yet: one move at a time.
	if (apicd->move_in_progress || !hlist_unhashed(&apicd->clist))
		return -EBUSY;

	vector = irq_matrix_alloc(x86_vector_matrix, dest, resvd, &cpu);
	trace_vector_alloc(irqd->irq, vector, resvd, vector);
	if (vector < 0)
		return vector;
	apic_update_vector(irqd, (unsigned int)vector, cpu);
	apic_update_irq_cfg(irqd, (unsigned int)vector, cpu);
	return 0;
}

static int assign_irq_vector(struct irq_data *irqd, const struct cpumask *dest)
{
	raw_spin_irqsave_guard g(&vector_assign_lock);

	cpumask_and(&vector_scratch_mask, dest, cpu_online_mask);
	return assign_vector_locked(irqd, &vector_scratch_mask);
}

// One memory node whose CPUs are the online ones: the affinity restricted to online CPUs, then any.
static int assign_irq_vector_any_locked(struct irq_data *irqd)
{
	const struct cpumask *affmsk = irq_data_get_affinity_mask(irqd);

	cpumask_and(&vector_scratch_mask, affmsk, cpu_online_mask);
	if (!assign_vector_locked(irqd, &vector_scratch_mask))
		return 0;
	return assign_vector_locked(irqd, cpu_online_mask);
}

static int assign_irq_vector_policy(struct irq_data *irqd, struct irq_alloc_info *info)
{
	if (irqd_affinity_is_managed(irqd))
		return reserve_managed_vector(irqd);
	if (info->mask)
		return assign_irq_vector(irqd, info->mask);
	// Anything else gets a vector only when it is activated; until then it holds a reservation.
	return reserve_irq_vector(irqd);
}

static int assign_managed_vector(struct irq_data *irqd, const struct cpumask *dest)
{
	const struct cpumask *affmsk = irq_data_get_affinity_mask(irqd);
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	int vector;
	unsigned int cpu;

	cpumask_and(&vector_scratch_mask, dest, affmsk);

	if (apicd->vector && cpumask_test_cpu(apicd->cpu, &vector_scratch_mask))
		return 0;
	vector = irq_matrix_alloc_managed(x86_vector_matrix, &vector_scratch_mask, &cpu);
	trace_vector_alloc_managed(irqd->irq, vector, vector);
	if (vector < 0)
		return vector;
	apic_update_vector(irqd, (unsigned int)vector, cpu);
	apic_update_irq_cfg(irqd, (unsigned int)vector, cpu);
	return 0;
}

static void clear_irq_vector(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	bool managed = irqd_affinity_is_managed(irqd);
	unsigned int vector = apicd->vector;

	lockdep_assert_held(&vector_assign_lock);

	if (!vector)
		return;

	trace_vector_clear(irqd->irq, vector, apicd->cpu, apicd->prev_vector, apicd->prev_cpu);

	// An interrupt already on its way finds the marker and is acknowledged quietly.
	per_cpu(vector_irq, apicd->cpu)[vector] = VECTOR_SHUTDOWN;
	irq_matrix_free(x86_vector_matrix, apicd->cpu, vector, managed);
	apicd->vector = 0;

	vector = apicd->prev_vector;
	if (!vector)
		return;

	per_cpu(vector_irq, apicd->prev_cpu)[vector] = VECTOR_SHUTDOWN;
	irq_matrix_free(x86_vector_matrix, apicd->prev_cpu, vector, managed);
	apicd->prev_vector = 0;
	apicd->move_in_progress = 0;
	hlist_del_init(&apicd->clist);
}

static void x86_vector_deactivate(struct irq_domain *dom, struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	(void)dom;
	trace_vector_deactivate(irqd->irq, apicd->is_managed, apicd->can_reserve, false);

	// Regular fixed-assigned interrupt, or one that still holds its reservation.
	if (!apicd->is_managed && !apicd->can_reserve)
		return;
	if (apicd->has_reserved)
		return;

	raw_spin_irqsave_guard g(&vector_assign_lock);
	clear_irq_vector(irqd);
	if (apicd->can_reserve)
		reserve_irq_vector_locked(irqd);
	else
		vector_assign_managed_shutdown(irqd);
}

static int activate_reserved(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	int ret;

	ret = assign_irq_vector_any_locked(irqd);
	if (!ret) {
		apicd->has_reserved = false;
		// The core withdrew the permission to reserve lazily in the meantime (an affinity hint,
		// say): from now on the vector stays.
		if (!irqd_can_reserve(irqd))
			apicd->can_reserve = false;
	}

	if (!cpumask_subset(irq_data_get_effective_affinity_mask(irqd), irq_data_get_affinity_mask(irqd)))
		pr_warn("irq %u: Affinity broken due to vector space exhaustion.\n", irqd->irq);
	return ret;
}

static int activate_managed(struct irq_data *irqd)
{
	const struct cpumask *dest = irq_data_get_affinity_mask(irqd);
	int ret;

	cpumask_and(&vector_scratch_mask, dest, cpu_online_mask);
	if (WARN_ON_ONCE(cpumask_empty(&vector_scratch_mask))) {
		pr_err("Managed startup for irq %u, but no CPU\n", irqd->irq);
		return -EINVAL;
	}

	ret = assign_managed_vector(irqd, &vector_scratch_mask);
	if (WARN_ON_ONCE(ret < 0))
		pr_err("Managed startup irq %u, no vector available\n", irqd->irq);
	return ret;
}

static int x86_vector_activate(struct irq_domain *dom, struct irq_data *irqd, bool reserve)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	int ret = 0;

	(void)dom;
	trace_vector_activate(irqd->irq, apicd->is_managed, apicd->can_reserve, reserve);

	raw_spin_irqsave_guard g(&vector_assign_lock);
	if (!apicd->can_reserve && !apicd->is_managed)
		(void)assign_irq_vector_any_locked(irqd);
	else if (reserve || irqd_is_managed_and_shutdown(irqd))
		vector_assign_managed_shutdown(irqd);
	else if (apicd->is_managed)
		ret = activate_managed(irqd);
	else if (apicd->has_reserved)
		ret = activate_reserved(irqd);
	return ret;
}

static void vector_free_reserved_and_managed(struct irq_data *irqd)
{
	const struct cpumask *dest = irq_data_get_affinity_mask(irqd);
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	trace_vector_teardown(irqd->irq, apicd->is_managed, apicd->has_reserved);

	if (apicd->has_reserved)
		irq_matrix_remove_reserved(x86_vector_matrix);
	if (apicd->is_managed)
		irq_matrix_remove_managed(x86_vector_matrix, dest);
}

static void x86_vector_free_irqs(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irqd = irq_domain_get_irq_data(apic_vector_domain, virq + i);
		struct apic_chip_data *apicd;

		if (!irqd || !irqd->chip_data)
			continue;
		{
			raw_spin_irqsave_guard g(&vector_assign_lock);
			clear_irq_vector(irqd);
			vector_free_reserved_and_managed(irqd);
			apicd = static_cast<struct apic_chip_data *>(irqd->chip_data);
			irq_domain_reset_irq_data(irqd);
		}
		free_apic_chip_data(apicd);
	}
	(void)domain;
}

static bool vector_configure_legacy(unsigned int virq, struct irq_data *irqd, struct apic_chip_data *apicd)
{
	bool realloc = false;

	apicd->vector = ISA_IRQ_VECTOR(virq);
	apicd->cpu = 0;

	raw_spin_irqsave_guard g(&vector_assign_lock);
	// An already active legacy IRQ (the timer) keeps its ISA vector; any other gives it up and is
	// allocated like any IRQ, lazily.
	if (irqd_is_activated(irqd)) {
		trace_vector_setup(virq, true, 0);
		apic_update_irq_cfg(irqd, apicd->vector, apicd->cpu);
	} else {
		apicd->can_reserve = true;
		irqd_set_can_reserve(irqd);
		clear_irq_vector(irqd);
		realloc = true;
	}
	return realloc;
}

static int x86_vector_alloc_irqs(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	struct irq_alloc_info *info = static_cast<struct irq_alloc_info *>(arg);
	struct apic_chip_data *apicd;
	struct irq_data *irqd;
	unsigned int i;
	int err, node;

	if (apic_is_disabled)
		return -ENXIO;

	// The PIC cascade is never an interrupt of its own.
	if (WARN_ON_ONCE(info->flags & X86_IRQ_ALLOC_LEGACY && virq == 2))
		return -EINVAL;

	for (i = 0; i < nr_irqs; i++) {
		irqd = irq_domain_get_irq_data(domain, virq + i);
		BUG_ON(!irqd);
		node = NUMA_NO_NODE;
		WARN_ON_ONCE(irqd->chip_data);
		apicd = alloc_apic_chip_data(node);
		if (!apicd) {
			err = -ENOMEM;
			goto error;
		}

		apicd->irq = virq + i;
		irqd->chip = &lapic_controller;
		irqd->chip_data = apicd;
		irqd->hwirq = virq + i;
		irqd_set_single_target(irqd);
		irqd_set_handle_enforce_irqctx(irqd);
		irqd_set_affinity_on_activate(irqd);

		if (info->flags & X86_IRQ_ALLOC_LEGACY) {
			if (!vector_configure_legacy(virq + i, irqd, apicd))
				continue;
		}

		err = assign_irq_vector_policy(irqd, info);
		trace_vector_setup(virq + i, false, err);
		if (err) {
			irqd->chip_data = NULL;
			free_apic_chip_data(apicd);
			goto error;
		}
	}
	return 0;

error:
	x86_vector_free_irqs(domain, virq, i);
	return err;
}

// The vector domain takes the IO-APIC and HPET specifiers unless APIC IDs need remapping.
static int x86_vector_select(struct irq_domain *d, struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token)
{
	(void)d;
	(void)bus_token;
	if (apic->max_apic_id > 32767)
		return 0;
	return x86_fwspec_is_ioapic(fwspec) || x86_fwspec_is_hpet(fwspec);
}

static const struct irq_domain_ops x86_vector_domain_ops = {
	.match = nullptr,
	.select = x86_vector_select,
	.map = nullptr,
	.unmap = nullptr,
	.xlate = nullptr,
	.alloc = x86_vector_alloc_irqs,
	.free = x86_vector_free_irqs,
	.activate = x86_vector_activate,
	.deactivate = x86_vector_deactivate,
	.translate = nullptr,
};

// A one-cell specifier on an irqchip node named "<prefix><n>" whose number equals the cell.
static bool x86_fwspec_is(struct irq_fwspec *fwspec, const char *prefix)
{
	if (fwspec->param_count != 1 || !is_fwnode_irqchip(fwspec->fwnode))
		return false;

	const char *name = irqchip_fwnode_get_name(fwspec->fwnode);
	size_t len = strlen(prefix);
	if (!name || strncmp(name, prefix, len))
		return false;

	const char *p = name + len;
	if (*p < '0' || *p > '9')
		return false;
	unsigned long id = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		id = id * 10 + (unsigned long)(*p - '0');
	return *p == '\0' && id == fwspec->param[0];
}

extern "C" bool x86_fwspec_is_ioapic(struct irq_fwspec *fwspec)
{
	return x86_fwspec_is(fwspec, "IO-APIC-");
}

extern "C" bool x86_fwspec_is_hpet(struct irq_fwspec *fwspec)
{
	return x86_fwspec_is(fwspec, "HPET-MSI-");
}

extern "C" void lapic_assign_legacy_vector(unsigned int irq, bool replace)
{
	// The legacy vector of the IRQ becomes a system vector: the PIC delivers it, not the IO-APIC.
	irq_matrix_assign_system(x86_vector_matrix, ISA_IRQ_VECTOR(irq), replace);
}

extern "C" void __init lapic_update_legacy_vectors(void)
{
	if (nr_ioapics)
		return;

	// Without an IO-APIC every legacy interrupt goes through the PIC: their vectors are the
	// system's (the cascade's already is).
	for (unsigned int i = 0; i < (unsigned int)nr_legacy_irqs(); i++)
		if (i != PIC_CASCADE_IR)
			lapic_assign_legacy_vector(i, true);
}

extern "C" void __init lapic_assign_system_vectors(void)
{
	unsigned int i, vector;

	for_each_set_bit(vector, system_vectors, NR_VECTORS)
		irq_matrix_assign_system(x86_vector_matrix, vector, false);

	if (nr_legacy_irqs() > 1)
		lapic_assign_legacy_vector(PIC_CASCADE_IR, false);

	irq_matrix_online(x86_vector_matrix);

	for (i = 0; i < (unsigned int)nr_legacy_irqs(); i++) {
		if (i != PIC_CASCADE_IR)
			irq_matrix_assign(x86_vector_matrix, ISA_IRQ_VECTOR(i));
	}
}

static void vector_cleanup_callback(struct timer_list *tmr);

extern "C" int __init arch_early_irq_init(void)
{
	struct fwnode_handle *fn;
	unsigned int cpu;

	fn = irq_domain_alloc_named_fwnode("VECTOR");
	BUG_ON(!fn);
	apic_vector_domain = irq_domain_create_tree(fn, &x86_vector_domain_ops, NULL);
	BUG_ON(apic_vector_domain == NULL);
	irq_set_default_host(apic_vector_domain);

	x86_vector_matrix = irq_alloc_matrix(NR_VECTORS, FIRST_EXTERNAL_VECTOR, FIRST_SYSTEM_VECTOR);
	BUG_ON(!x86_vector_matrix);

	for_each_possible_cpu(cpu) {
		struct vector_cleanup *cl = per_cpu_ptr(&vector_cleanup, cpu);

		INIT_HLIST_HEAD(&cl->head);
		timer_setup(&cl->timer, vector_cleanup_callback, TIMER_PINNED);
	}

	return arch_early_ioapic_init();
}

// Rebuilds this CPU's table: the legacy vectors the PIC delivers point at their descriptors,
// everything else is empty. Called with vector_assign_lock held by the bring-up code.
static void lapic_online_setup_vector_irq(void)
{
	unsigned int vector;
	struct irq_desc *desc;

	for (vector = 0; vector < NR_VECTORS; vector++)
		this_cpu_write(vector_irq[vector], VECTOR_UNUSED);

	for (unsigned int irq = 0; irq < (unsigned int)nr_legacy_irqs(); irq++) {
		if (io_apic_irqs & (1UL << irq))
			continue;
		desc = irq_to_desc(irq);
		if (!desc)
			continue;
		this_cpu_write(vector_irq[ISA_IRQ_VECTOR(irq)], desc);
	}
}

extern "C" void lapic_online(void)
{
	lockdep_assert_held(&vector_assign_lock);

	irq_matrix_online(x86_vector_matrix);
	lapic_online_setup_vector_irq();
}

static void __vector_cleanup(struct vector_cleanup *cl, bool check_irr);

extern "C" void lapic_offline(void)
{
	struct vector_cleanup *cl = this_cpu_ptr(&vector_cleanup);

	raw_spin_guard g(&vector_assign_lock);
	// Nothing can arrive on this CPU any more: its old vectors go without looking at the APIC.
	__vector_cleanup(cl, false);
	irq_matrix_offline(x86_vector_matrix);
	WARN_ON_ONCE(try_to_del_timer_sync(&cl->timer) < 0);
	WARN_ON_ONCE(!hlist_empty(&cl->head));
}

extern "C" int lapic_can_unplug_cpu(void)
{
	unsigned int rsvd, avl, tomove, cpu = smp_processor_id();
	int ret = 0;

	raw_spin_guard g(&vector_assign_lock);
	tomove = irq_matrix_allocated(x86_vector_matrix);
	avl = irq_matrix_available(x86_vector_matrix, true);
	if (avl < tomove) {
		pr_warn("CPU %u has %u vectors, %u available. Cannot disable CPU\n", cpu, tomove, avl);
		ret = -ENOSPC;
	} else {
		rsvd = irq_matrix_reserved(x86_vector_matrix);
		if (avl < rsvd)
			pr_warn("Reserved vectors %u > available %u. IRQ request may fail\n", rsvd, avl);
	}
	return ret;
}

static int apic_set_affinity(struct irq_data *irqd, const struct cpumask *dest, bool force)
{
	int err;

	(void)force;
	if (WARN_ON_ONCE(!irqd_is_activated(irqd)))
		return -EIO;

	raw_spin_guard g(&vector_assign_lock);
	cpumask_and(&vector_scratch_mask, dest, cpu_online_mask);
	if (irqd_affinity_is_managed(irqd))
		err = assign_managed_vector(irqd, &vector_scratch_mask);
	else
		err = assign_vector_locked(irqd, &vector_scratch_mask);
	return err ? err : IRQ_SET_MASK_OK;
}

static int apic_retrigger_irq(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	raw_spin_irqsave_guard g(&vector_assign_lock);
	__apic_send_IPI((int)apicd->cpu, (int)apicd->vector);
	return 1;
}

extern "C" void apic_ack_irq(struct irq_data *irqd)
{
	// Not built yet: the deferred affinity change of an interrupt (IRQD_SETAFFINITY_PENDING); the
	// request stays pending until affinity moves exist.
	(void)irqd;
	apic_eoi();
}

extern "C" void apic_ack_edge(struct irq_data *irqd)
{
	irq_complete_move(irqd_cfg(irqd));
	apic_ack_irq(irqd);
}

static void x86_vector_msi_compose_msg(struct irq_data *data, struct msi_msg *msg)
{
	__irq_msi_compose_msg(irqd_cfg(data), msg, false);
}

static void free_moved_vector(struct apic_chip_data *apicd)
{
	unsigned int vector = apicd->prev_vector;
	unsigned int cpu = apicd->prev_cpu;
	bool managed = apicd->is_managed;

	lockdep_assert_held(&vector_assign_lock);

	trace_vector_free_moved(apicd->irq, cpu, vector, managed);
	irq_matrix_free(x86_vector_matrix, cpu, vector, managed);
	per_cpu(vector_irq, cpu)[vector] = VECTOR_UNUSED;
	hlist_del_init(&apicd->clist);
	apicd->prev_vector = 0;
	apicd->move_in_progress = 0;
}

// Releases the queued old vectors of this CPU. With check_irr, one still pending in the APIC's
// request register stays queued and the timer looks again one jiffy later.
static void __vector_cleanup(struct vector_cleanup *cl, bool check_irr)
{
	struct apic_chip_data *apicd;
	struct hlist_node *tmp;
	bool rearm = false;

	lockdep_assert_held(&vector_assign_lock);

	hlist_for_each_entry_safe(apicd, tmp, &cl->head, clist) {
		unsigned int irr, vector = apicd->prev_vector;

		if (check_irr) {
			irr = apic_read(APIC_IRR + (vector / 32 * 0x10));
			if (irr & (1U << (vector % 32))) {
				pr_warn_once("Moved interrupt pending in old target APIC %u\n", apicd->irq);
				rearm = true;
				continue;
			}
		}
		free_moved_vector(apicd);
	}

	if (rearm)
		mod_timer(&cl->timer, jiffies + 1);
}

static void vector_cleanup_callback(struct timer_list *tmr)
{
	struct vector_cleanup *cl = container_of(tmr, struct vector_cleanup, timer);

	raw_spin_irq_guard g(&vector_assign_lock);
	__vector_cleanup(cl, true);
}

static void __vector_schedule_cleanup(struct apic_chip_data *apicd)
{
	unsigned int cpu = apicd->prev_cpu;

	raw_spin_guard g(&vector_assign_lock);
	apicd->move_in_progress = 0;
	if (cpu_online(cpu)) {
		struct vector_cleanup *cl = per_cpu_ptr(&vector_cleanup, cpu);

		hlist_add_head(&apicd->clist, &cl->head);
		// The timer runs on the old CPU: only it can read its own request register.
		if (!timer_pending(&cl->timer)) {
			cl->timer.expires = jiffies + 1;
			add_timer_on(&cl->timer, (int)cpu);
		}
	} else {
		pr_warn("IRQ %u schedule cleanup for offline CPU %u\n", apicd->irq, cpu);
		free_moved_vector(apicd);
	}
}

extern "C" void vector_schedule_cleanup(struct irq_cfg *cfg)
{
	struct apic_chip_data *apicd = container_of(cfg, struct apic_chip_data, hw_irq_cfg);

	if (apicd->move_in_progress)
		__vector_schedule_cleanup(apicd);
}

extern "C" void irq_complete_move(struct irq_cfg *cfg)
{
	struct apic_chip_data *apicd = container_of(cfg, struct apic_chip_data, hw_irq_cfg);

	if (likely(!apicd->move_in_progress))
		return;

	// The first interrupt on the new CPU proves the hardware uses the new vector.
	if (apicd->cpu == smp_processor_id())
		__vector_schedule_cleanup(apicd);
}

extern "C" void irq_force_complete_move(struct irq_desc *desc)
{
	struct irq_data *irqd = irq_domain_get_irq_data(apic_vector_domain, irq_desc_get_irq(desc));
	struct apic_chip_data *apicd;
	unsigned int vector;

	if (!irqd)
		return;

	raw_spin_guard g(&vector_assign_lock);
	apicd = static_cast<struct apic_chip_data *>(irqd->chip_data);
	if (!apicd)
		return;

	vector = apicd->prev_vector;
	if (!vector)
		return;
	// Only a move that involves the CPU going away is forced to an end.
	if (apicd->cpu != smp_processor_id() && apicd->prev_cpu != smp_processor_id())
		return;

	if (apicd->move_in_progress)
		pr_warn("IRQ fixup: irq %d move in progress, old vector %d\n", irqd->irq, vector);
	free_moved_vector(apicd);
}

// ---- CPU back-traces through NMI IPIs -----------------------------------------------------

extern "C" void nmi_raise_cpu_backtrace(const struct cpumask *mask)
{
	__apic_send_IPI_mask(mask, NMI_VECTOR);
}

extern "C" void arch_trigger_cpumask_backtrace(const struct cpumask *mask, int exclude_cpu)
{
	// Not built yet: the generic back-trace service (it would collect every CPU's trace through
	// nmi_raise_cpu_backtrace); with one CPU online only the caller's own stack could be shown.
	(void)mask;
	(void)exclude_cpu;
}

extern "C" int nmi_cpu_backtrace_handler(unsigned int cmd, struct pt_regs *regs)
{
	// Not built yet: the NMI handler chains ("arch_bt" is registered there) and the generic
	// back-trace service; no NMI is claimed as a back-trace request.
	(void)cmd;
	(void)regs;
	return 0;
}
