// Non-maskable interrupts: the C entry of the NMI vector.
#include <zorvo/compiler.h>
#include <zorvo/printk.h>
#include <zorvo/smp.h>
#include <zorvo/entry-common.h>
#include <asm/hardirq.h>
#include <asm/idtentry.h>
#include <asm/io.h>

/* The legacy NMI status port: system-error and I/O-check bits. */
#define NMI_REASON_PORT 0x61

/*
 * Not built yet: the NMI handler lists (local, unknown, SERR and I/O-check handlers), the per-CPU
 * state that replays a latched NMI, back-to-back swallowing, the reason-port handling of chipset
 * errors and the panic options. Every NMI is counted and reported as one of unknown reason.
 */
DEFINE_IDTENTRY_NMI(exc_nmi)
{
	irqentry_state_t irq_state = irqentry_nmi_enter(regs);
	unsigned char reason = inb(NMI_REASON_PORT);

	inc_irq_stat(__nmi_count);
	pr_emerg("Uhhuh. NMI received for unknown reason %02x on CPU %d.\n", reason, smp_processor_id());
	pr_emerg("Dazed and confused, but trying to continue\n");
	irqentry_nmi_exit(regs, irq_state);
}
