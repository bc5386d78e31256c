// The platform's hook tables with their native defaults, and the legacy PC ports behind them.
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/printk.h>
#include <zorvo/mm.h>
#include <asm/x86_init.h>
#include <asm/irq.h>
#include <asm/setup.h>
#include <asm/io.h>
#include <asm/tsc.h>
#include <asm/acpi.h>
#include <asm/e820/api.h>
#include <asm/time.h>

extern "C" void x86_init_noop(void) {}
extern "C" void x86_op_int_noop(int) {}
extern "C" bool bool_x86_init_noop(void) { return false; }
extern "C" int iommu_init_noop(void) { return 0; }
extern "C" void iommu_shutdown_noop(void) {}
extern "C" void default_nmi_init(void) {}
extern "C" void x86_wallclock_init(void) {}
extern "C" void enc_kexec_begin_noop(void) {}
extern "C" void enc_kexec_finish_noop(void) {}
extern "C" int enc_status_change_prepare_noop(unsigned long, int, bool) { return 0; }
extern "C" int enc_status_change_finish_noop(unsigned long, int, bool) { return 0; }
extern "C" bool enc_tlb_flush_required_noop(bool) { return false; }
extern "C" bool enc_cache_flush_required_noop(void) { return false; }
extern "C" bool is_private_mmio_noop(u64) { return false; }

// Not built yet: paravirtualised banners; the native kernel has nothing to announce.
extern "C" void default_banner(void) {}

// Port 0x61: bit 7 memory parity error, bit 6 I/O channel check.
extern "C" unsigned char default_get_nmi_reason(void)
{
	return inb(0x61);
}

extern "C" bool is_ISA_range(u64 start, u64 end)
{
	return start >= 0xa0000 && end <= 0x100000;
}

extern "C" bool arch_cpu_is_hotpluggable(int cpu)
{
	return cpu > 0;
}

// Not built yet: the memory-map setter hook's alternative sources; the firmware's map is used.
static const char *memory_setup_default(void)
{
	return e820__memory_setup_default();
}

struct x86_init_ops x86_init = {
	.resources = {
		// Not built yet: option-ROM probing and DMI; the hooks do nothing.
		.probe_roms = x86_init_noop,
		.reserve_resources = reserve_standard_io_resources,
		.memory_setup = memory_setup_default,
		.dmi_setup = x86_init_noop,
	},
	.mpparse = {
		.setup_ioapic_ids = x86_init_noop,
		// Not built yet: MP-table parsing (mpparse_find_mptable and friends).
		.find_mptable = x86_init_noop,
		.early_parse_smp_cfg = x86_init_noop,
		.parse_smp_cfg = x86_init_noop,
	},
	.irqs = {
		// Not built yet: the legacy irq descriptors, native_init_IRQ and the APIC mode hooks.
		.pre_vector_init = init_ISA_irqs,
		.intr_init = native_init_IRQ,
		.intr_mode_select = x86_init_noop,
		.intr_mode_init = x86_init_noop,
		// Not built yet: PCI MSI; there is no MSI domain to create.
		.create_pci_msi_domain = nullptr,
	},
	.oem = {
		.arch_setup = x86_init_noop,
		.banner = default_banner,
	},
	.paging = {
		.pagetable_init = paging_init,
	},
	.timers = {
		// Not built yet: the local APIC timer (setup_boot_APIC_clock).
		.setup_percpu_clockev = x86_init_noop,
		.timer_init = hpet_time_init,
		.wallclock_init = x86_wallclock_init,
	},
	.iommu = {
		.iommu_init = iommu_init_noop,
	},
	.pci = {
		.arch_init = nullptr,
		// Not built yet: PCI and its ACPI interrupt routing (pci_acpi_init, pcibios_irq_init).
		.init = nullptr,
		.init_irq = x86_init_noop,
		.fixup_irqs = x86_init_noop,
	},
	.hyper = {
		.init_platform = x86_init_noop,
		.guest_late_init = x86_init_noop,
		.x2apic_available = bool_x86_init_noop,
		.msi_ext_dest_id = bool_x86_init_noop,
		.init_mem_mapping = x86_init_noop,
		.init_after_bootmem = x86_init_noop,
	},
	.acpi = {
		.set_root_pointer = x86_default_set_root_pointer,
		.get_root_pointer = x86_default_get_root_pointer,
		.reduced_hw_early_init = acpi_generic_reduced_hw_init,
	},
};

struct x86_cpuinit_ops x86_cpuinit = {
	// Not built yet: secondary CPUs and their local APIC timers (setup_secondary_APIC_clock).
	.setup_percpu_clockev = x86_init_noop,
	.early_percpu_clock_init = x86_init_noop,
	.fixup_cpu_id = nullptr,
	.parallel_bringup = true,
};

// Not built yet: suspend, and with it saving the scheduler clock across it.
static void sched_clock_state_noop(void) {}

struct x86_platform_ops x86_platform = {
	.calibrate_cpu = native_calibrate_cpu_early,
	.calibrate_tsc = native_calibrate_tsc,
	// Not built yet: the CMOS wall clock (mach_get_cmos_time, mach_set_cmos_time).
	.get_wallclock = nullptr,
	.set_wallclock = nullptr,
	.iommu_shutdown = iommu_shutdown_noop,
	.is_untracked_pat_range = is_ISA_range,
	.nmi_init = default_nmi_init,
	.get_nmi_reason = default_get_nmi_reason,
	.save_sched_clock_state = sched_clock_state_noop,
	.restore_sched_clock_state = sched_clock_state_noop,
	.apic_post_init = nullptr,
	.legacy = {},
	.set_legacy_features = nullptr,
	// Not built yet: the real-mode trampoline for other CPUs (reserve_real_mode, init_real_mode).
	.realmode_reserve = nullptr,
	.realmode_init = nullptr,
	.hyper = {
		.pin_vcpu = x86_op_int_noop,
		.is_private_mmio = is_private_mmio_noop,
	},
	.guest = {
		.enc_status_change_prepare = enc_status_change_prepare_noop,
		.enc_status_change_finish = enc_status_change_finish_noop,
		.enc_tlb_flush_required = enc_tlb_flush_required_noop,
		.enc_cache_flush_required = enc_cache_flush_required_noop,
		.enc_kexec_begin = enc_kexec_begin_noop,
		.enc_kexec_finish = enc_kexec_finish_noop,
	},
};

/* Legacy ports. */

int io_delay_type = IO_DELAY_TYPE_0X80;

extern "C" void native_io_delay(void)
{
	switch (io_delay_type) {
	default:
	case IO_DELAY_TYPE_0X80:
		outb(0, 0x80);
		break;
	case IO_DELAY_TYPE_0XED:
		outb(0, 0xed);
		break;
	case IO_DELAY_TYPE_UDELAY:
		// Not built yet: calibrated delays; two port writes take about 2 µs.
		io_delay();
		io_delay();
		break;
	case IO_DELAY_TYPE_NONE:
		break;
	}
}

/* The CMOS index/data pair; callers needing atomicity hold rtc_lock. */
extern "C" unsigned char rtc_cmos_read(unsigned char addr)
{
	outb(addr, 0x70);
	return inb(0x71);
}

extern "C" void rtc_cmos_write(unsigned char val, unsigned char addr)
{
	outb(addr, 0x70);
	outb(val, 0x71);
}
