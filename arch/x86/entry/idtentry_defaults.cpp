// Stand-ins for vector bodies and interrupt brackets whose owners' code has not joined this tree
// yet. Each is weak: the owner's definition replaces it at link time, and this file goes once all
// have arrived.
#include <zorvo/compiler.h>
#include <zorvo/hardirq.h>
#include <zorvo/percpu-defs.h>
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/idtentry.h>
#include <asm/irq_work.h>

#define __weak_default __attribute__((weak))

static void no_eoi(void)
{
}

extern "C" {
// Not built yet: the local APIC driver's end-of-interrupt call.
__weak_default void (*__SCT__apic_call_eoi)(void) = no_eoi;
// Not built yet: the per-CPU interrupt statistics.
__weak_default DEFINE_PER_CPU_ALIGNED(irq_cpustat_t, irq_stat);

// Not built yet: the hard-interrupt bracket with its softirq run; only the level is counted.
__weak_default void irq_enter_rcu(void) { __irq_enter_raw(); }
__weak_default void irq_exit_rcu(void) { __irq_exit_raw(); }

// Not built yet: the vector dispatch, the local APIC and platform vector bodies; they do nothing.
__weak_default void __common_interrupt(struct pt_regs *, u32) {}
__weak_default void __spurious_interrupt(struct pt_regs *, u32) {}
__weak_default void __sysvec_error_interrupt(struct pt_regs *) {}
__weak_default void __sysvec_spurious_apic_interrupt(struct pt_regs *) {}
__weak_default void __sysvec_apic_timer_interrupt(struct pt_regs *) {}
__weak_default void __sysvec_x86_platform_ipi(struct pt_regs *) {}
__weak_default void __sysvec_thermal(struct pt_regs *) {}
__weak_default void __sysvec_kvm_posted_intr_wakeup_ipi(struct pt_regs *) {}
__weak_default void __sysvec_irq_work(struct pt_regs *) {}
}
