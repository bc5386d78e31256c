// SMP bring-up.
#include <zorvo/init.h>
#include <zorvo/smp.h>
#include <asm/apic.h>
#include <asm/x86_init.h>

// Not built yet: SMP bring-up.
extern "C" void __init smp_prepare_boot_cpu(void)
{
}

/*
 * Not built yet: the rest of SMP bring-up (smp_prepare_cpus_common, disable_smp, the INIT delay,
 * the "smpboot: CPU0: " line and speculative_store_bypass_ht_init); only the boot CPU's
 * clock-event set-up, which the interrupt mode allows, is done here.
 */
static void __init native_smp_prepare_cpus(unsigned int)
{
	switch (apic_intr_mode) {
	case APIC_PIC:
	case APIC_VIRTUAL_WIRE_NO_CONFIG:
		return;
	default:
		x86_init.timers.setup_percpu_clockev();
		return;
	}
}

extern "C" void __init smp_prepare_cpus(unsigned int max_cpus)
{
	native_smp_prepare_cpus(max_cpus);
}
