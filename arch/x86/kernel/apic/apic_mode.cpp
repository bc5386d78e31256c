/*
 * Deciding at boot how interrupts are delivered: the APIC boot options, x2APIC left on by the
 * firmware, mapping the register page, the interrupt delivery mode and its set-up, x2APIC with
 * interrupt remapping, and the optional dumps of the local APICs.
 */
#include <asm/apic.h>
#include <asm/topology.h>
#include <asm/acpi.h>
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irqflags.h>
#include <asm/mpspec.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include "local.h"

unsigned int apic_intr_mode;

/* ---- Options ------------------------------------------------------------------------------- */

/* "apic=": debug, verbose, or no value (undo an earlier "noapic"). */
extern "C" int apic_parse_verbosity(const char *arg)
{
	if (!arg) {
		ioapic_is_disabled = false;
		return 0;
	}
	int level = apic_verbosity_of(arg);

	if (level < 0) {
		pr_warn("APIC Verbosity level %s not recognised use apic=verbose or apic=debug\n", arg);
		return -EINVAL;
	}
	apic_verbosity = level;
	return 0;
}

static int __init apic_set_verbosity(char *arg)
{
	return apic_parse_verbosity(arg);
}
early_param("apic", apic_set_verbosity);

static int __init setup_disableapic(char *)
{
	apic_is_disabled = true;
	setup_clear_cpu_cap(X86_FEATURE_APIC);
	return 0;
}
early_param("disableapic", setup_disableapic);

static int __init setup_nolapic(char *arg)
{
	return setup_disableapic(arg);
}
early_param("nolapic", setup_nolapic);

static int __init parse_lapic(char *arg)
{
	if (arg && !strncmp(arg, "notscdeadline", 13))
		setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
	return 0;
}
early_param("lapic", parse_lapic);

/* "apic_extnmi=": bsp, all or none. */
extern "C" int apic_parse_extnmi(const char *arg)
{
	if (!arg)
		return -EINVAL;
	int mode = apic_extnmi_of(arg);

	if (mode < 0) {
		pr_warn("Unknown external NMI delivery mode `%s' ignored\n", arg);
		return -EINVAL;
	}
	apic_extnmi = mode;
	return 0;
}

static int __init apic_set_extnmi(char *arg)
{
	return apic_parse_extnmi(arg);
}
early_param("apic_extnmi", apic_set_extnmi);

static int __init setup_apicpmtimer(char *)
{
	/* Calibrating against the PM timer stands for "notsc": the TSC is not trusted as a clock. */
	mark_tsc_unstable("boot parameter notsc");
	return 1;
}
__setup("apicpmtimer", setup_apicpmtimer);

static int __init setup_nox2apic(char *)
{
	if (x2apic_enabled()) {
		u64 apicid;

		rdmsrl(X2APIC_ID_MSR, apicid);
		if (apicid >= 255) {
			pr_warn("Apicid: %08x, cannot enforce nox2apic\n", (u32)apicid);
			return 0;
		}
		if (x2apic_hw_locked()) {
			pr_warn("APIC locked in x2apic mode, can't disable\n");
			return 0;
		}
		pr_warn("x2apic already enabled.\n");
		__x2apic_disable();
	}
	setup_clear_cpu_cap(X86_FEATURE_X2APIC);
	x2apic_state = X2APIC_DISABLED;
	x2apic_mode = 0;
	return 0;
}
early_param("nox2apic", setup_nox2apic);

/* "show_lapic=": how many CPUs' local APICs the debug dump shows. */
static unsigned int show_lapic = 1;

static int __init setup_show_lapic(char *arg)
{
	int num = -1;

	if (strcmp(arg, "all") == 0) {
		show_lapic = 512;
	} else {
		get_option(&arg, &num);
		if (num >= 0)
			show_lapic = (unsigned int)num;
	}
	return 1;
}
__setup("show_lapic=", setup_show_lapic);

/* ---- x2APIC from the firmware and the boot CPU's ID ---------------------------------------- */

extern "C" void apic_read_boot_cpu_id(bool x2apic)
{
	u32 apic_id, apic_ver;

	if (x2apic) {
		u64 v;
		rdmsrl(X2APIC_ID_MSR, v);
		apic_id = (u32)v;
		rdmsrl(X2APIC_LVR_MSR, v);
		apic_ver = GET_APIC_VERSION((u32)v);
	} else {
		apic_id = read_apic_id();
		apic_ver = GET_APIC_VERSION(apic_read(APIC_LVR));
	}
	boot_cpu_physical_apicid = apic_id;
	boot_cpu_apic_version = apic_ver;
	topology_register_boot_apic(apic_id);
}

extern "C" void check_x2apic(void)
{
	if (x2apic_enabled()) {
		pr_info("x2apic: enabled by BIOS, switching to x2apic ops\n");
		x2apic_mode = 1;
		x2apic_state = x2apic_hw_locked() ? X2APIC_ON_LOCKED : X2APIC_ON;
		apic_read_boot_cpu_id(true);
	} else if (!boot_cpu_has(X86_FEATURE_X2APIC)) {
		x2apic_state = X2APIC_DISABLED;
	}
}

/* ---- Mapping ------------------------------------------------------------------------------- */

extern "C" void apic_check_deadline_errata(void)
{
	u32 min_rev = 0;
	bool listed = false;

	if (!boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return;
	/* Under a hypervisor the deadline timer is emulated: the microcode does not matter. */
	if (!boot_cpu_has(X86_FEATURE_HYPERVISOR) && boot_cpu_data.x86_vendor == X86_VENDOR_INTEL &&
	    boot_cpu_data.x86 == 6)
		listed = tsc_deadline_min_microcode(boot_cpu_data.x86_model, boot_cpu_data.x86_stepping, &min_rev);
	if (!listed || boot_cpu_data.microcode >= min_rev) {
		pr_info("TSC deadline timer available\n");
		return;
	}
	setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
	pr_err("[Firmware Bug]: TSC_DEADLINE disabled due to Errata; please update microcode to version: "
	       "0x%x (or later)\n",
	       min_rev);
}

static void apic_set_fixmap(bool read_apic)
{
	set_fixmap_nocache(FIX_APIC_BASE, mp_lapic_addr);
	apic_mmio_base = fix_to_virt(FIX_APIC_BASE);
	apic_pr_verbose("Mapped APIC to %16lx (%16lx)\n", apic_mmio_base, mp_lapic_addr);
	if (read_apic)
		apic_read_boot_cpu_id(false);
}

extern "C" void register_lapic_address(unsigned long address)
{
	static bool warned;

	if (mp_lapic_addr && !warned) {
		warned = true;
		WARN(1, "APIC: local APIC address registered twice\n");
	}
	mp_lapic_addr = address;
	if (!x2apic_mode)
		apic_set_fixmap(true);
}

extern "C" void __init init_apic_mappings(void)
{
	apic_check_deadline_errata();

	if (x2apic_mode || smp_found_config)
		return;

	if (!boot_cpu_has(X86_FEATURE_APIC)) {
		pr_info("No local APIC present\n");
		pr_info("APIC: disable apic facility\n");
		apic_install_driver(&apic_noop);
		return;
	}
	register_lapic_address(APIC_DEFAULT_PHYS_BASE);
}

/* ---- Interrupt delivery mode --------------------------------------------------------------- */

static unsigned int __init __apic_intr_mode_select(void)
{
	if (apic_is_disabled) {
		pr_info("APIC disabled via kernel command line\n");
		return APIC_PIC;
	}
	if (!boot_cpu_has(X86_FEATURE_APIC)) {
		apic_is_disabled = true;
		pr_info("APIC disabled by BIOS\n");
		return APIC_PIC;
	}
	if (!smp_found_config) {
		disable_ioapic_support();
		if (!acpi_lapic) {
			pr_info("APIC: ACPI MADT or MP tables are not detected\n");
			return APIC_VIRTUAL_WIRE_NO_CONFIG;
		}
		return APIC_VIRTUAL_WIRE;
	}
	if (!setup_max_cpus) {
		pr_info("APIC: SMP mode deactivated\n");
		return APIC_SYMMETRIC_IO_NO_ROUTING;
	}
	return APIC_SYMMETRIC_IO;
}

extern "C" void __init apic_intr_mode_select(void)
{
	apic_intr_mode = __apic_intr_mode_select();
}

extern "C" void __init init_bsp_APIC(void)
{
	u32 value;

	/* With a configuration the full set-up follows; without an APIC there is nothing to do. */
	if (smp_found_config || !boot_cpu_has(X86_FEATURE_APIC))
		return;

	clear_local_APIC();

	value = apic_read(APIC_SPIV);
	value &= ~APIC_VECTOR_MASK;
	value |= APIC_SPIV_APIC_ENABLED | APIC_SPIV_FOCUS_DISABLED | SPURIOUS_APIC_VECTOR;
	apic_write(APIC_SPIV, value);

	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	value = APIC_DM_NMI;
	if (apic_extnmi == APIC_EXTNMI_NONE)
		value |= APIC_LVT_MASKED;
	apic_write(APIC_LVT1, value);
}

extern "C" void __init apic_intr_mode_init(void)
{
	bool upmode = false;

	switch (apic_intr_mode) {
	case APIC_PIC:
		pr_info("APIC: Keep in PIC mode(8259)\n");
		return;
	case APIC_VIRTUAL_WIRE:
		pr_info("APIC: Switch to virtual wire mode setup\n");
		break;
	case APIC_VIRTUAL_WIRE_NO_CONFIG:
		pr_info("APIC: Switch to virtual wire mode setup with no configuration\n");
		upmode = true;
		break;
	case APIC_SYMMETRIC_IO:
		pr_info("APIC: Switch to symmetric I/O mode setup\n");
		break;
	case APIC_SYMMETRIC_IO_NO_ROUTING:
		pr_info("APIC: Switch to symmetric I/O mode setup in no SMP routine\n");
		break;
	}

	/* The per-CPU areas exist by now: record the boot CPU's physical ID in its slot. */
	per_cpu(x86_cpu_to_apicid, smp_processor_id()) = boot_cpu_physical_apicid;

	x86_64_probe_apic();

	if (x86_platform.apic_post_init)
		x86_platform.apic_post_init();

	if (upmode)
		topology_reset_possible_cpus_up();

	setup_local_APIC();
	enable_IO_APIC();
	lapic_setup_esr();
	apic_pm_activate();
	/* Not built yet: fault reporting of the interrupt-remapping unit (irq_remap_enable_fault_handling). */
	setup_IO_APIC();
	lapic_update_legacy_vectors();
}

/* ---- x2APIC and interrupt remapping -------------------------------------------------------- */

static void __x2apic_turn_off(void)
{
	if (x2apic_state < X2APIC_ON)
		return;

	if (!x2apic_mode)
		return;
	u64 id;
	rdmsrl(X2APIC_ID_MSR, id);
	if (id >= 255)
		panic("Cannot disable x2apic, id: %08x\n", (u32)id);
	if (x2apic_hw_locked()) {
		pr_warn("Cannot disable locked x2apic, id: %08x\n", (u32)id);
		return;
	}
	__x2apic_disable();
	x2apic_mode = 0;
	x2apic_state = X2APIC_DISABLED;
	/* Back to the memory-mapped page; the ID was read when x2APIC mode was entered. */
	if (mp_lapic_addr)
		apic_set_fixmap(false);
}

static void try_to_enable_x2apic(int remap_mode)
{
	if (x2apic_state == X2APIC_DISABLED)
		return;

	if (remap_mode != 1 /* IRQ_REMAP_X2APIC_MODE */) {
		u32 apic_limit = 255;

		if (!x86_init.hyper.x2apic_available()) {
			pr_info("x2apic: IRQ remapping doesn't support X2APIC mode\n");
			__x2apic_turn_off();
			return;
		}
		/* The hypervisor delivers interrupts to any x2APIC ID without remapping. */
		if (x86_init.hyper.msi_ext_dest_id()) {
			x86_msi_ext_dest_id = true;
			apic_limit = 32767;
		}
		x2apic_set_max_apicid(apic_limit);
		x2apic_phys = true;
	}
	if (x2apic_state == X2APIC_OFF) {
		x2apic_mode = 1;
		x2apic_state = X2APIC_ON;
		__x2apic_enable();
	}
}

extern "C" void __init enable_IR_x2apic(void)
{
	unsigned long flags;
	int ret, ir_stat;

	if (ioapic_is_disabled) {
		pr_info("Not enabling interrupt remapping due to skipped IO-APIC setup\n");
		return;
	}

	/* Not built yet: interrupt remapping (irq_remapping_prepare); preparation always fails. */
	ir_stat = -ENODEV;
	if (ir_stat < 0 && !boot_cpu_has(X86_FEATURE_X2APIC))
		return;

	ret = save_ioapic_entries();
	if (ret) {
		pr_info("Saving IO-APIC state failed: %d\n", ret);
		return;
	}

	local_irq_save(flags);
	legacy_pic->mask_all();
	mask_ioapic_entries();

	/* Not built yet: interrupt remapping (irq_remapping_enable); no remapping mode results. */
	try_to_enable_x2apic(ir_stat);

	if (ir_stat < 0)
		restore_ioapic_entries();
	legacy_pic->restore_mask();
	local_irq_restore(flags);
}

extern "C" void sync_Arb_IDs(void)
{
	/* Unsupported and unneeded on AMD, Hygon and on any APIC of version 0x14 and later. */
	if (boot_cpu_apic_version >= 0x14 || boot_cpu_data.x86_vendor == X86_VENDOR_AMD ||
	    boot_cpu_data.x86_vendor == X86_VENDOR_HYGON)
		return;

	apic_wait_icr_idle();
	apic_pr_debug("Synchronizing Arb IDs.\n");
	apic_write(APIC_ICR, APIC_DEST_ALLINC | APIC_INT_LEVELTRIG | APIC_DM_INIT);
}

extern "C" void restore_boot_irq_mode(void)
{
	/* Not built yet: the platform's APIC restore operation; the native one is the only one. */
	if (nr_legacy_irqs())
		native_restore_boot_irq_mode();
}

/* ---- Registrations and dumps --------------------------------------------------------------- */

static int __init init_lapic_sysfs(void)
{
	/* Not built yet: system-core suspend operations (lapic_suspend and lapic_resume). */
	return 0;
}
device_initcall(init_lapic_sysfs);

static int __init lapic_insert_resource(void)
{
	if (!apic_mmio_base)
		return -1;
	/* Not built yet: the I/O memory resource tree ("Local APIC", busy). */
	return 0;
}
late_initcall(lapic_insert_resource);

static void print_APIC_field(int base)
{
	printk(KERN_DEBUG);
	for (int i = 0; i < 8; i++)
		pr_cont("%08x", apic_read(base + i * 0x10));
	pr_cont("\n");
}

extern "C" void print_local_APIC(void *)
{
	u32 v = apic_read(APIC_ID);

	pr_info("... APIC ID:      %08x (%01x)\n", v, read_apic_id());
	pr_info("... APIC VERSION: %08x\n", apic_read(APIC_LVR));
	if (lapic_get_maxlvt() > 3)
		apic_write(APIC_ESR, 0);
	print_APIC_field(APIC_ISR);
	print_APIC_field(APIC_TMR);
	print_APIC_field(APIC_IRR);
	pr_cont("\n");
}

static int __init print_ICs(void)
{
	if (apic_verbosity == APIC_QUIET)
		return 0;
	if (boot_cpu_has(X86_FEATURE_APIC) || (smp_found_config && !apic_is_disabled)) {
		unsigned int cpu;

		/* Not built yet: cross-CPU function calls; only this CPU's APIC can be shown. */
		for_each_online_cpu(cpu) {
			if (cpu >= show_lapic)
				break;
			if (cpu == (unsigned int)smp_processor_id())
				print_local_APIC(nullptr);
		}
	}
	print_IO_APICs();
	return 0;
}
late_initcall(print_ICs);

static int __init register_nmi_cpu_backtrace_handler(void)
{
	/* Not built yet: NMI handler lists; the "arch_bt" back-trace handler cannot be registered. */
	return 0;
}
early_initcall(register_nmi_cpu_backtrace_handler);
