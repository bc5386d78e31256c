// The x86 vector domain and the dispatch of device vectors on the running CPU: vectors nobody owns
// are counted and acknowledged, allocations enter the vector table and reach their flow handler,
// reservations turn into vectors on activation and back on deactivation.
#include <zorvo/cpumask.h>
#include <zorvo/irq.h>
#include <zorvo/irq_matrix.h>
#include <zorvo/irqdesc.h>
#include <zorvo/irqdomain.h>
#include <zorvo/ktest.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include <zorvo/errno.h>
#include <zorvo/vmalloc.h>
#include <asm/current.h>
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq_vectors.h>
#include <asm/irqdomain.h>
#include <asm/irqflags.h>

// One "int $v; ret" per device vector, four bytes apart, so a test can raise a vector it only
// learns at run time.
extern "C" char vector_raise_table[];
asm(".pushsection .text\n"
    ".balign 16\n"
    ".globl vector_raise_table\n"
    "vector_raise_table:\n"
    ".set vec, 0x20\n"
    ".rept 0xeb - 0x20\n"
    "int $vec\n"
    "ret\n"
    ".balign 4, 0x90\n"
    ".set vec, vec + 1\n"
    ".endr\n"
    ".popsection\n");

namespace {

void raise_vector(unsigned int vector)
{
	auto stub = reinterpret_cast<void (*)(void)>(vector_raise_table + 4 * (vector - FIRST_EXTERNAL_VECTOR));
	stub();
}

// A device vector that is empty in this CPU's table, searched from the top of the device range.
unsigned int unowned_vector(void)
{
	for (unsigned int v = FIRST_SYSTEM_VECTOR - 1; v > ISA_IRQ_VECTOR(15); v--)
		if (this_cpu_read(vector_irq[v]) == VECTOR_UNUSED)
			return v;
	return 0;
}

unsigned int flow_calls;
void counting_flow(struct irq_desc *desc)
{
	(void)desc;
	flow_calls++;
}

} // namespace

KTEST(vectors, vector_nobody_owns_is_counted_and_acknowledged)
{
	unsigned int v = unowned_vector();
	KASSERT(v != 0);
	unsigned int before = this_cpu_read(irq_stat.irq_spurious_count);

	raise_vector(v);
	KEXPECT_EQ(this_cpu_read(irq_stat.irq_spurious_count), before + 1);
	KEXPECT(this_cpu_read(vector_irq[v]) == VECTOR_UNUSED);
}

KTEST(vectors, vector_of_a_freed_interrupt_is_cleared_quietly)
{
	unsigned int v = unowned_vector();
	KASSERT(v != 0);
	unsigned int before = this_cpu_read(irq_stat.irq_spurious_count);

	lock_vector_lock();
	this_cpu_write(vector_irq[v], VECTOR_SHUTDOWN);
	unlock_vector_lock();
	raise_vector(v);
	KEXPECT(this_cpu_read(vector_irq[v]) == VECTOR_UNUSED);
	KEXPECT_EQ(this_cpu_read(irq_stat.irq_spurious_count), before);
}

KTEST(vectors, allocation_with_a_mask_gets_a_vector_that_reaches_its_flow_handler)
{
	struct irq_alloc_info info;
	unsigned int cpu = smp_processor_id();
	init_irq_alloc_info(&info, cpumask_of(cpu));
	unsigned int allocated = irq_matrix_allocated(x86_vector_matrix);

	int virq = irq_domain_alloc_irqs(apic_vector_domain, 1, -1, &info);
	KASSERT(virq > 0);
	struct irq_data *irqd = irq_domain_get_irq_data(apic_vector_domain, (unsigned int)virq);
	KASSERT(irqd != nullptr);
	struct irq_cfg *cfg = irqd_cfg(irqd);
	KASSERT(cfg != nullptr);
	unsigned int v = cfg->vector;
	KEXPECT(v >= FIRST_EXTERNAL_VECTOR && v < FIRST_SYSTEM_VECTOR);
	KEXPECT(this_cpu_read(vector_irq[v]) == irq_to_desc((unsigned int)virq));
	KEXPECT_EQ(irq_matrix_allocated(x86_vector_matrix), allocated + 1);
	KEXPECT(strcmp(irqd->chip->name, "APIC") == 0);

	flow_calls = 0;
	irq_set_handler((unsigned int)virq, counting_flow);
	raise_vector(v);
	KEXPECT_EQ(flow_calls, 1u);

	// The interrupt's current CPU satisfies the mask: the vector stays where it is.
	irq_domain_activate_irq(irqd, false);
	KEXPECT_EQ(irqd->chip->irq_set_affinity(irqd, cpumask_of(cpu), false), 0);
	KEXPECT_EQ(cfg->vector, v);

	irq_domain_deactivate_irq(irqd);
	irq_domain_free_irqs((unsigned int)virq, 1);
	KEXPECT(this_cpu_read(vector_irq[v]) == VECTOR_SHUTDOWN);
	KEXPECT_EQ(irq_matrix_allocated(x86_vector_matrix), allocated);
	raise_vector(v); // a late interrupt is swallowed and clears the marker
	KEXPECT(this_cpu_read(vector_irq[v]) == VECTOR_UNUSED);
}

KTEST(vectors, reservation_becomes_a_vector_on_activation_and_returns_on_deactivation)
{
	struct irq_alloc_info info;
	init_irq_alloc_info(&info, nullptr);
	unsigned int reserved = irq_matrix_reserved(x86_vector_matrix);
	unsigned int allocated = irq_matrix_allocated(x86_vector_matrix);

	int virq = irq_domain_alloc_irqs(apic_vector_domain, 1, -1, &info);
	KASSERT(virq > 0);
	struct irq_data *irqd = irq_get_irq_data((unsigned int)virq);
	struct irq_cfg *cfg = irqd_cfg(irqd);
	KEXPECT_EQ(cfg->vector, (unsigned int)MANAGED_IRQ_SHUTDOWN_VECTOR);
	KEXPECT_EQ(irq_matrix_reserved(x86_vector_matrix), reserved + 1);
	KEXPECT_EQ(irq_matrix_allocated(x86_vector_matrix), allocated);

	KEXPECT_EQ(irq_domain_activate_irq(irqd, false), 0);
	unsigned int v = cfg->vector;
	KEXPECT(v >= FIRST_EXTERNAL_VECTOR && v < FIRST_SYSTEM_VECTOR);
	KEXPECT(this_cpu_read(vector_irq[v]) == irq_to_desc((unsigned int)virq));
	KEXPECT_EQ(irq_matrix_reserved(x86_vector_matrix), reserved);
	KEXPECT_EQ(irq_matrix_allocated(x86_vector_matrix), allocated + 1);

	irq_domain_deactivate_irq(irqd);
	KEXPECT_EQ(cfg->vector, (unsigned int)MANAGED_IRQ_SHUTDOWN_VECTOR);
	KEXPECT(this_cpu_read(vector_irq[v]) == VECTOR_SHUTDOWN);
	KEXPECT_EQ(irq_matrix_reserved(x86_vector_matrix), reserved + 1);
	KEXPECT_EQ(irq_matrix_allocated(x86_vector_matrix), allocated);

	// Activation in reserve mode only points the interrupt at the shutdown vector.
	KEXPECT_EQ(irq_domain_activate_irq(irqd, true), 0);
	KEXPECT_EQ(cfg->vector, (unsigned int)MANAGED_IRQ_SHUTDOWN_VECTOR);
	KEXPECT_EQ(irq_matrix_allocated(x86_vector_matrix), allocated);
	irq_domain_deactivate_irq(irqd);

	irq_domain_free_irqs((unsigned int)virq, 1);
	KEXPECT_EQ(irq_matrix_reserved(x86_vector_matrix), reserved);
	raise_vector(v);
}

KTEST(vectors, ioapic_and_hpet_specifiers_are_recognised_by_name_and_number)
{
	struct fwnode_handle *ioapic = irq_domain_alloc_named_id_fwnode("IO-APIC", 2);
	struct fwnode_handle *hpet = irq_domain_alloc_named_id_fwnode("HPET-MSI", 12);
	struct fwnode_handle *other = irq_domain_alloc_named_fwnode("IO-APIC-2x");
	KASSERT(ioapic && hpet && other);

	struct {
		struct fwnode_handle *fn;
		int count;
		u32 cell;
		bool is_ioapic, is_hpet;
	} cases[] = {
		{ ioapic, 1, 2, true, false }, { ioapic, 1, 3, false, false }, { ioapic, 2, 2, false, false },
		{ hpet, 1, 12, false, true },  { hpet, 1, 1, false, false },   { other, 1, 2, false, false },
	};
	for (const auto &c : cases) {
		struct irq_fwspec spec = {};
		spec.fwnode = c.fn;
		spec.param_count = c.count;
		spec.param[0] = c.cell;
		KEXPECT_EQ(x86_fwspec_is_ioapic(&spec), c.is_ioapic);
		KEXPECT_EQ(x86_fwspec_is_hpet(&spec), c.is_hpet);
	}
	irq_domain_free_fwnode(ioapic);
	irq_domain_free_fwnode(hpet);
	irq_domain_free_fwnode(other);
}

KTEST(vectors, last_cpu_cannot_be_unplugged_while_it_holds_vectors)
{
	// With the boot CPU alone online, nothing could take its vectors over.
	KASSERT(irq_matrix_allocated(x86_vector_matrix) > 0);
	KEXPECT_EQ(lapic_can_unplug_cpu(), -ENOSPC);
}

KTEST(vectors, interrupt_stack_is_mapped_once)
{
	unsigned int cpu = smp_processor_id();
	void *top = per_cpu(pcpu_hot.hardirq_stack_ptr, cpu);

	KASSERT(top != nullptr);
	KEXPECT_EQ(irq_init_percpu_irqstack(cpu), 0);
	KEXPECT(per_cpu(pcpu_hot.hardirq_stack_ptr, cpu) == top);
	// The stack is a mapping of its own, not the per-CPU backing memory itself.
	KEXPECT(is_vmalloc_addr(top));
}
