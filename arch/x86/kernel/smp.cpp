// Cross-CPU interrupts: the reschedule, function-call and stop (reboot) vectors.
#include <zorvo/compiler.h>
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/idtentry.h>

/*
 * Not built yet: the other CPUs and cross-CPU function calls. Only the boot CPU runs, so nothing
 * sends these vectors; a stray one is counted and acknowledged.
 */
extern "C" void __sysvec_call_function(struct pt_regs *)
{
	apic_eoi();
	inc_irq_stat(irq_call_count);
}

extern "C" void __sysvec_call_function_single(struct pt_regs *)
{
	apic_eoi();
	inc_irq_stat(irq_call_count);
}

/* Not built yet: stopping the other CPUs for a reboot or a panic; nothing sends the vector. */
extern "C" void __sysvec_reboot(struct pt_regs *)
{
	apic_eoi();
}
