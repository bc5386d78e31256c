// Stand-ins for vector bodies whose owners' code has not joined this tree
// yet. Each is weak: the owner's definition replaces it at link time, and this file goes once all
// have arrived.
#include <zorvo/compiler.h>
#include <zorvo/percpu-defs.h>
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/idtentry.h>
#include <asm/irq_work.h>
#include <asm/acpi.h>
#include <asm/i8259.h>
#include <zorvo/interrupt.h>
#include <zorvo/irq.h>
#include <zorvo/irqnr.h>

#define __weak_default __attribute__((weak))

extern "C" {
__weak_default void __sysvec_irq_work(struct pt_regs *) {}
}

/*
 * Not built yet: the legacy controller, the boot CPU's APIC set-up and the vector tables. With
 * no legacy lines, init_IRQ binds nothing.
 */
static void no_pic_init(int)
{
}
static struct legacy_pic no_legacy_pic = { 0, nullptr, nullptr, nullptr, nullptr, nullptr, no_pic_init,
	                                   nullptr, nullptr, nullptr };

extern "C" {
__weak_default struct legacy_pic *legacy_pic = &no_legacy_pic;
__weak_default int acpi_ioapic;
}
