// The irq_work self-interrupt: queued work is run from the IRQ_WORK_VECTOR system vector that a
// CPU sends itself through its local APIC.
#include <zorvo/irq_work.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/hardirq.h>
#include <asm/irq_vectors.h>
#include <asm/irq_work.h>

extern "C" bool arch_irq_work_has_interrupt(void)
{
	return boot_cpu_has(X86_FEATURE_APIC);
}

extern "C" void arch_irq_work_raise(void)
{
	if (!arch_irq_work_has_interrupt())
		return;
	__apic_send_IPI_self(IRQ_WORK_VECTOR);
	apic_wait_icr_idle();
}

extern "C" void __sysvec_irq_work(struct pt_regs *)
{
	apic_eoi();
	// Not built yet: the irq_vectors trace events (irq_work_entry and irq_work_exit).
	inc_irq_stat(apic_irq_work_irqs);
	irq_work_run();
}
