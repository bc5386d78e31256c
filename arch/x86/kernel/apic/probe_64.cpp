/* Choosing the APIC driver: from the ACPI MADT hook, or by probing at interrupt-mode set-up. */
#include <asm/apic.h>
#include <zorvo/kernel.h>
#include "local.h"

/*
 * The boot-time driver list, in probe order.
 * Not built yet: the Xen PV driver, which would come first (Xen guest support).
 */
static struct apic *const apic_drivers[] = {
	&apic_x2apic_phys,
	&apic_x2apic_cluster,
	&apic_physflat,
};

extern "C" void x86_64_probe_apic(void)
{
	enable_IR_x2apic();

	for (struct apic *driver : apic_drivers) {
		if (driver->probe && driver->probe()) {
			apic_install_driver(driver);
			return;
		}
	}
}

extern "C" int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	for (struct apic *driver : apic_drivers) {
		if (driver->acpi_madt_oem_check && driver->acpi_madt_oem_check(oem_id, oem_table_id)) {
			apic_install_driver(driver);
			return 1;
		}
	}
	return 0;
}
