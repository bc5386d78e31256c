// Machine-check interrupts: the threshold and deferred-error vectors.
#include <zorvo/compiler.h>
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/idtentry.h>

/*
 * Not built yet: the machine-check threshold and deferred-error interrupts (their bank polling
 * and logging); the vectors are counted and acknowledged so that a stray one does no harm.
 */
extern "C" void __sysvec_threshold(struct pt_regs *)
{
	inc_irq_stat(irq_threshold_count);
	apic_eoi();
}

extern "C" void __sysvec_deferred_error(struct pt_regs *)
{
	inc_irq_stat(irq_deferred_error_count);
	apic_eoi();
}
