/*
 * Inter-processor interrupts: the xAPIC send paths (one ICR2/ICR pair per destination, or an ICR
 * shorthand), the bounded ICR wait used for NMIs, and the entry points other subsystems call.
 */
#include <asm/apic.h>
#include <asm/irqflags.h>
#include <asm/irq_vectors.h>
#include <asm/special_insns.h>
#include <zorvo/bitmap.h>
#include <zorvo/bug.h>
#include <zorvo/cmdline.h>
#include <zorvo/cpumask.h>
#include <zorvo/delay.h>
#include <zorvo/init.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/smp.h>
#include "local.h"

#define NMI_VECTOR 0x02

/* On: the entry points may use the driver's all and all-but-self shorthands. */
bool apic_use_ipi_shorthand;
/* Option "no_ipi_broadcast=": non-zero forbids the shorthands. */
int apic_ipi_shorthand_off;

static int __init apic_ipi_shorthand(char *str)
{
	get_option(&str, &apic_ipi_shorthand_off);
	return 1;
}
__setup("no_ipi_broadcast=", apic_ipi_shorthand);

static int __init print_ipi_mode(void)
{
	pr_info("IPI shorthand broadcast: %s\n", apic_ipi_shorthand_off ? "disabled" : "enabled");
	return 0;
}
late_initcall(print_ipi_mode);

extern "C" void apic_smt_update(void)
{
	/*
	 * Not built yet: the record of CPUs booted at least once (SMP bring-up); the online CPUs
	 * stand for it, so a present CPU that never came up still turns the shorthands off.
	 */
	if (apic_ipi_shorthand_off || num_online_cpus() == 1 ||
	    !cpumask_equal(cpu_present_mask, cpu_online_mask))
		apic_use_ipi_shorthand = false;
	else
		apic_use_ipi_shorthand = true;
}

extern "C" u32 apic_mem_wait_icr_idle_timeout(void)
{
	for (int cnt = 0; cnt < 1000; cnt++) {
		if (!(apic_read(APIC_ICR) & APIC_ICR_BUSY))
			return 0;
		inc_irq_stat(icr_read_retry_count);
		udelay(100);
	}
	return APIC_ICR_BUSY;
}

/* NMIs must get through even when the ICR is stuck: their wait is bounded. */
static void __xapic_wait_icr_idle(int vector)
{
	if (vector == NMI_VECTOR)
		apic_mem_wait_icr_idle_timeout();
	else
		apic_mem_wait_icr_idle();
}

extern "C" void __default_send_IPI_shortcut(unsigned int shortcut, int vector)
{
	__xapic_wait_icr_idle(vector);
	native_apic_mem_write(APIC_ICR, apic_ipi_icr_low(vector, shortcut));
}

extern "C" void __default_send_IPI_dest_field(u32 dest, int vector, u32 dest_mode)
{
	__xapic_wait_icr_idle(vector);
	native_apic_mem_write(APIC_ICR2, SET_XAPIC_DEST_FIELD(dest));
	native_apic_mem_write(APIC_ICR, apic_ipi_icr_low(vector, dest_mode));
}

extern "C" void default_send_IPI_single_phys(int cpu, int vector)
{
	unsigned long flags;

	local_irq_save(flags);
	__default_send_IPI_dest_field(per_cpu(x86_cpu_to_apicid, cpu), vector, APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

extern "C" void default_send_IPI_mask_sequence_phys(const struct cpumask *mask, int vector)
{
	unsigned long flags;
	unsigned int cpu;

	local_irq_save(flags);
	for_each_cpu(cpu, mask)
		__default_send_IPI_dest_field(per_cpu(x86_cpu_to_apicid, cpu), vector, APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

extern "C" void default_send_IPI_mask_allbutself_phys(const struct cpumask *mask, int vector)
{
	unsigned int cpu, this_cpu = smp_processor_id();
	unsigned long flags;

	local_irq_save(flags);
	for_each_cpu(cpu, mask) {
		if (cpu == this_cpu)
			continue;
		__default_send_IPI_dest_field(per_cpu(x86_cpu_to_apicid, cpu), vector, APIC_DEST_PHYSICAL);
	}
	local_irq_restore(flags);
}

extern "C" void default_send_IPI_allbutself(int vector)
{
	__default_send_IPI_shortcut(APIC_DEST_ALLBUT, vector);
}

extern "C" void default_send_IPI_all(int vector)
{
	__default_send_IPI_shortcut(APIC_DEST_ALLINC, vector);
}

extern "C" void default_send_IPI_self(int vector)
{
	__default_send_IPI_shortcut(APIC_DEST_SELF, vector);
}

/* ---- Entry points -------------------------------------------------------------------------- */

extern "C" void native_smp_send_reschedule(int cpu)
{
	if (unlikely(!cpu_online(cpu))) {
		WARN(1, "sched: Unexpected reschedule of offline CPU#%d!\n", cpu);
		return;
	}
	__apic_send_IPI(cpu, RESCHEDULE_VECTOR);
}

extern "C" void native_send_call_func_single_ipi(int cpu)
{
	__apic_send_IPI(cpu, CALL_FUNCTION_SINGLE_VECTOR);
}

extern "C" void native_send_call_func_ipi(const struct cpumask *mask)
{
	if (apic_use_ipi_shorthand) {
		unsigned int cpu = smp_processor_id();
		struct cpumask with_self;

		/* mask plus the sender equal to the online CPUs: one shorthand reaches them all. */
		cpumask_copy(&with_self, mask);
		cpumask_set_cpu(cpu, &with_self);
		if (cpumask_equal(&with_self, cpu_online_mask)) {
			if (cpumask_test_cpu(cpu, mask))
				__apic_send_IPI_all(CALL_FUNCTION_VECTOR);
			else if (num_online_cpus() > 1)
				__apic_send_IPI_allbutself(CALL_FUNCTION_VECTOR);
			return;
		}
	}
	__apic_send_IPI_mask(mask, CALL_FUNCTION_VECTOR);
}

extern "C" void apic_send_IPI_allbutself(unsigned int vector)
{
	if (num_online_cpus() < 2)
		return;
	if (apic_use_ipi_shorthand)
		__apic_send_IPI_allbutself((int)vector);
	else
		__apic_send_IPI_mask_allbutself(cpu_online_mask, (int)vector);
}

extern "C" void apic_send_nmi_to_offline_cpu(unsigned int cpu)
{
	static bool warned_driver, warned_cpu;

	if (!apic->nmi_to_offline_cpu) {
		if (!warned_driver) {
			warned_driver = true;
			WARN(1, "APIC: driver %s cannot send NMIs to offline CPUs\n", apic->name);
		}
		return;
	}
	/* Not built yet: the record of CPUs booted at least once; an offline CPU never was. */
	if (!cpu_online(cpu)) {
		if (!warned_cpu) {
			warned_cpu = true;
			WARN(1, "APIC: CPU%u was never booted\n", cpu);
		}
		return;
	}
	__apic_send_IPI((int)cpu, NMI_VECTOR);
}
