/*
 * The "physical x2apic" driver: registers through MSRs, one physical-destination IPI per CPU.
 * Also the IPI paths both x2APIC drivers share.
 */
#include <asm/apic.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <zorvo/cpumask.h>
#include <zorvo/init.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/smp.h>
#include "local.h"

#define NMI_VECTOR 0x02

/* Option "x2apic_phys", or forced by the mode selection when x2APIC runs without remapping. */
bool x2apic_phys;

static int __init set_x2apic_phys_mode(char *)
{
	x2apic_phys = true;
	return 0;
}
early_param("x2apic_phys", set_x2apic_phys_mode);

/*
 * Not built yet: the ACPI FADT copy; its flag requiring physical destination mode (revision 3
 * and later, bit 19) cannot be read, so only the option selects the physical driver.
 */
static bool x2apic_fadt_phys(void)
{
	return false;
}

extern "C" int x2apic_acpi_madt_oem_check(char *, char *)
{
	if (!x2apic_enabled())
		return 0;
	if (x2apic_phys)
		return 1;
	if (x2apic_fadt_phys()) {
		pr_debug("System requires x2apic physical mode\n");
		return 1;
	}
	return 0;
}

extern "C" int x2apic_phys_probe(void)
{
	if (!x2apic_mode)
		return 0;
	if (x2apic_phys || x2apic_fadt_phys())
		return 1;
	return apic == &apic_x2apic_phys;
}

extern "C" void __x2apic_send_IPI_dest(u32 apicid, int vector, u32 dest)
{
	native_x2apic_icr_write(apic_ipi_icr_low(vector, dest), apicid);
}

static void x2apic_send_IPI(int cpu, int vector)
{
	u32 dest = per_cpu(x86_cpu_to_apicid, cpu);

	/* The ICR write is not serialising: earlier stores must be visible to the target first. */
	weak_wrmsr_fence();
	__x2apic_send_IPI_dest(dest, vector, APIC_DEST_PHYSICAL);
}

static void __x2apic_send_IPI_mask(const struct cpumask *mask, int vector, bool exclude_self)
{
	unsigned int cpu, this_cpu = smp_processor_id();
	unsigned long flags;

	weak_wrmsr_fence();
	local_irq_save(flags);
	for_each_cpu(cpu, mask) {
		if (exclude_self && cpu == this_cpu)
			continue;
		__x2apic_send_IPI_dest(per_cpu(x86_cpu_to_apicid, cpu), vector, APIC_DEST_PHYSICAL);
	}
	local_irq_restore(flags);
}

static void x2apic_send_IPI_mask(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, false);
}

static void x2apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, true);
}

extern "C" void x2apic_send_IPI_allbutself(int vector)
{
	weak_wrmsr_fence();
	native_x2apic_icr_write(apic_ipi_icr_low(vector, APIC_DEST_ALLBUT), 0);
}

extern "C" void x2apic_send_IPI_all(int vector)
{
	weak_wrmsr_fence();
	native_x2apic_icr_write(apic_ipi_icr_low(vector, APIC_DEST_ALLINC), 0);
}

extern "C" void x2apic_send_IPI_self(int vector)
{
	apic_write(APIC_SELF_IPI, (u32)vector);
}

extern "C" u32 x2apic_get_apic_id(u32 id)
{
	return id;
}

struct apic apic_x2apic_phys = {
	.eoi = native_apic_msr_eoi,
	.native_eoi = nullptr,
	.write = native_apic_msr_write,
	.read = native_apic_msr_read,
	.wait_icr_idle = nullptr,
	.safe_wait_icr_idle = nullptr,
	.send_IPI = x2apic_send_IPI,
	.send_IPI_mask = x2apic_send_IPI_mask,
	.send_IPI_mask_allbutself = x2apic_send_IPI_mask_allbutself,
	.send_IPI_allbutself = x2apic_send_IPI_allbutself,
	.send_IPI_all = x2apic_send_IPI_all,
	.send_IPI_self = x2apic_send_IPI_self,
	.disable_esr = 0,
	.dest_mode_logical = 0,
	.x2apic_set_max_apicid = 1,
	.nmi_to_offline_cpu = 1,
	.calc_dest_apicid = apic_default_calc_apicid,
	.icr_read = native_x2apic_icr_read,
	.icr_write = native_x2apic_icr_write,
	.max_apic_id = 0xffffffffu,
	.probe = x2apic_phys_probe,
	.acpi_madt_oem_check = x2apic_acpi_madt_oem_check,
	.init_apic_ldr = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.get_apic_id = x2apic_get_apic_id,
	.wakeup_secondary_cpu = nullptr,
	.wakeup_secondary_cpu_64 = nullptr,
	.name = "physical x2apic",
};
