// Interrupt set-up of the boot CPU: the legacy lines, the interrupt stack and the remaining gates.
#include <zorvo/bug.h>
#include <zorvo/init.h>
#include <zorvo/interrupt.h>
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/irqnr.h>
#include <zorvo/printk.h>
#include <zorvo/smp.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/irq.h>
#include <asm/irq_vectors.h>
#include <asm/x86_init.h>

/*
 * The boot CPU's local APIC in virtual-wire mode, the legacy controller reset, and each legacy
 * line bound to it as a level interrupt (the controller's own acknowledgement makes that safe for
 * edge-triggered sources too).
 */
extern "C" void __init init_ISA_irqs(void)
{
	struct irq_chip *chip = legacy_pic->chip;

	init_bsp_APIC();
	legacy_pic->init(0);
	for (int i = 0; i < nr_legacy_irqs(); i++) {
		irq_set_chip_and_handler(i, chip, handle_level_irq);
		irq_set_status_flags(i, IRQ_LEVEL);
	}
}

extern "C" void __init init_IRQ(void)
{
	/* The boot CPU finds the legacy lines at their fixed vectors from the start. */
	for (int i = 0; i < nr_legacy_irqs(); i++)
		per_cpu(vector_irq, 0)[ISA_IRQ_VECTOR(i)] = irq_to_desc(i);

	BUG_ON(irq_init_percpu_irqstack(smp_processor_id()));
	x86_init.irqs.intr_init();
}

extern "C" void __init native_init_IRQ(void)
{
	x86_init.irqs.pre_vector_init();
	idt_setup_apic_and_irq_gates();
	lapic_assign_system_vectors();

	/* The slave controller's cascade line, unless an IO-APIC routes the legacy interrupts. */
	if (!acpi_ioapic && nr_legacy_irqs()) {
		if (request_irq(2, no_action, IRQ_REQ_NO_THREAD | IRQ_REQ_NO_DEBUG, "cascade", nullptr))
			pr_err("%s: request_irq() failed\n", "cascade");
	}
}
