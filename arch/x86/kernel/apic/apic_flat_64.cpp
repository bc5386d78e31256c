/*
 * The memory-mapped "physical flat" driver, the boot default, and the "noop" driver installed
 * when there is no usable local APIC.
 */
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include "local.h"

static u32 physflat_get_apic_id(u32 x)
{
	return (x >> 24) & 0xff;
}

static int physflat_probe(void)
{
	return 1;
}

static int physflat_acpi_madt_oem_check(char *, char *)
{
	return 1;
}

struct apic apic_physflat = {
	.eoi = native_apic_mem_eoi,
	.native_eoi = nullptr,
	.write = native_apic_mem_write,
	.read = native_apic_mem_read,
	.wait_icr_idle = apic_mem_wait_icr_idle,
	.safe_wait_icr_idle = apic_mem_wait_icr_idle_timeout,
	.send_IPI = default_send_IPI_single_phys,
	.send_IPI_mask = default_send_IPI_mask_sequence_phys,
	.send_IPI_mask_allbutself = default_send_IPI_mask_allbutself_phys,
	.send_IPI_allbutself = default_send_IPI_allbutself,
	.send_IPI_all = default_send_IPI_all,
	.send_IPI_self = default_send_IPI_self,
	.disable_esr = 0,
	.dest_mode_logical = 0,
	.x2apic_set_max_apicid = 0,
	.nmi_to_offline_cpu = 1,
	.calc_dest_apicid = apic_default_calc_apicid,
	.icr_read = native_apic_icr_read,
	.icr_write = native_apic_icr_write,
	.max_apic_id = 0xfe,
	.probe = physflat_probe,
	.acpi_madt_oem_check = physflat_acpi_madt_oem_check,
	.init_apic_ldr = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.get_apic_id = physflat_get_apic_id,
	.wakeup_secondary_cpu = nullptr,
	.wakeup_secondary_cpu_64 = nullptr,
	.name = "physical flat",
};

/* The boot CPU starts with the memory-mapped driver. */
struct apic *apic = &apic_physflat;

/* ---- noop ---------------------------------------------------------------------------------- */

/* A real, enabled APIC must never be reached through the noop driver. */
static void noop_warn_once(void)
{
	static bool warned;

	if (!warned && boot_cpu_has(X86_FEATURE_APIC) && !apic_is_disabled) {
		warned = true;
		WARN(1, "APIC: access through the noop driver\n");
	}
}

static void noop_send_IPI(int, int) {}
static void noop_send_IPI_mask(const struct cpumask *, int) {}
static void noop_send_IPI_mask_allbutself(const struct cpumask *, int) {}
static void noop_send_IPI_allbutself(int) {}
static void noop_send_IPI_all(int) {}
static void noop_send_IPI_self(int) {}
static void noop_apic_icr_write(u32, u32) {}
static u64 noop_apic_icr_read(void) { return 0; }
static void noop_apic_eoi(void) {}
static int noop_wakeup_secondary_cpu(u32, unsigned long) { return -1; }
static u32 noop_get_apic_id(u32) { return 0; }

static u32 noop_apic_read(u32)
{
	noop_warn_once();
	return 0;
}

static void noop_apic_write(u32, u32)
{
	noop_warn_once();
}

struct apic apic_noop = {
	.eoi = noop_apic_eoi,
	.native_eoi = nullptr,
	.write = noop_apic_write,
	.read = noop_apic_read,
	.wait_icr_idle = nullptr,
	.safe_wait_icr_idle = nullptr,
	.send_IPI = noop_send_IPI,
	.send_IPI_mask = noop_send_IPI_mask,
	.send_IPI_mask_allbutself = noop_send_IPI_mask_allbutself,
	.send_IPI_allbutself = noop_send_IPI_allbutself,
	.send_IPI_all = noop_send_IPI_all,
	.send_IPI_self = noop_send_IPI_self,
	.disable_esr = 0,
	.dest_mode_logical = 1,
	.x2apic_set_max_apicid = 0,
	.nmi_to_offline_cpu = 0,
	.calc_dest_apicid = apic_flat_calc_apicid,
	.icr_read = noop_apic_icr_read,
	.icr_write = noop_apic_icr_write,
	.max_apic_id = 0xfe,
	.probe = nullptr,
	.acpi_madt_oem_check = nullptr,
	.init_apic_ldr = nullptr,
	.cpu_present_to_apicid = nullptr,
	.get_apic_id = noop_get_apic_id,
	.wakeup_secondary_cpu = noop_wakeup_secondary_cpu,
	.wakeup_secondary_cpu_64 = nullptr,
	.name = "noop",
};
