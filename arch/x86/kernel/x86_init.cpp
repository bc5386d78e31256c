// The platform's hook tables with their native defaults, and the legacy PC ports behind them.
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/printk.h>
#include <zorvo/mm.h>
#include <zorvo/delay.h>
#include <asm/x86_init.h>
#include <asm/irq.h>
#include <asm/setup.h>
#include <asm/io.h>
#include <asm/tsc.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/e820/api.h>
#include <asm/time.h>
#include <zorvo/bcd.h>
#include <zorvo/delay.h>
#include <zorvo/errno.h>
#include <zorvo/time.h>
#include <zorvo/timekeeping.h>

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

struct x86_init_ops x86_init = {
	.resources = {
		// Not built yet: option-ROM probing and DMI; the hooks do nothing.
		.probe_roms = x86_init_noop,
		.reserve_resources = reserve_standard_io_resources,
		.memory_setup = e820__memory_setup_default,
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
		.pre_vector_init = init_ISA_irqs,
		.intr_init = native_init_IRQ,
		.intr_mode_select = apic_intr_mode_select,
		.intr_mode_init = apic_intr_mode_init,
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
		.setup_percpu_clockev = setup_boot_APIC_clock,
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
	.setup_percpu_clockev = setup_secondary_APIC_clock,
	.early_percpu_clock_init = x86_init_noop,
	.fixup_cpu_id = nullptr,
	.parallel_bringup = true,
};

struct x86_platform_ops x86_platform = {
	.calibrate_cpu = native_calibrate_cpu_early,
	.calibrate_tsc = native_calibrate_tsc,
	.get_wallclock = mach_get_cmos_time,
	.set_wallclock = mach_set_cmos_time,
	.iommu_shutdown = iommu_shutdown_noop,
	.is_untracked_pat_range = is_ISA_range,
	.nmi_init = default_nmi_init,
	.get_nmi_reason = default_get_nmi_reason,
	.save_sched_clock_state = tsc_save_sched_clock_state,
	.restore_sched_clock_state = tsc_restore_sched_clock_state,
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
		udelay(2);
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

/* MC146818 registers. */
#define RTC_SECONDS 0
#define RTC_MINUTES 2
#define RTC_HOURS 4
#define RTC_DAY_OF_MONTH 7
#define RTC_MONTH 8
#define RTC_YEAR 9
#define RTC_REG_A 10
#define RTC_REG_B 11
#define RTC_UIP 0x80	/* A: an update is in progress */
#define RTC_SET 0x80	/* B: updates stopped while the clock is set */
#define RTC_DM_BINARY 0x04	/* B: binary, not BCD */
#define RTC_24H 0x02	/* B: 24-hour mode */

/*
 * Not built yet: the MC146818 driver library (mc146818_get_time, mc146818_set_time) and the
 * rtc_lock it takes; these readers stand where the platform calls them and are only used at
 * boot and by the clock-setting code, one caller at a time.
 */
static bool cmos_wait_update_done(unsigned int timeout_ms)
{
	for (unsigned int i = 0; i < timeout_ms * 10; i++) {
		if (!(rtc_cmos_read(RTC_REG_A) & RTC_UIP))
			return true;
		udelay(100);
	}
	return false;
}

static unsigned int cmos_field(u8 raw, bool binary)
{
	return binary ? raw : bcd2bin(raw);
}

extern "C" void mach_get_cmos_time(struct timespec64 *now)
{
	now->tv_sec = 0;
	now->tv_nsec = 0;
	if (!cmos_wait_update_done(1000)) {
		pr_err("Unable to read current time from RTC\n");
		return;
	}
	u8 b = rtc_cmos_read(RTC_REG_B);
	bool binary = b & RTC_DM_BINARY;
	unsigned int sec = cmos_field(rtc_cmos_read(RTC_SECONDS), binary);
	unsigned int min = cmos_field(rtc_cmos_read(RTC_MINUTES), binary);
	u8 hraw = rtc_cmos_read(RTC_HOURS);
	unsigned int hour = cmos_field(hraw & 0x7f, binary);
	unsigned int day = cmos_field(rtc_cmos_read(RTC_DAY_OF_MONTH), binary);
	unsigned int mon = cmos_field(rtc_cmos_read(RTC_MONTH), binary);
	unsigned int year = cmos_field(rtc_cmos_read(RTC_YEAR), binary);

	/* 12-hour mode: bit 7 of the hour is PM, and 12 is the first hour of its half. */
	if (!(b & RTC_24H)) {
		hour %= 12;
		if (hraw & 0x80)
			hour += 12;
	}
	/* Two-digit years: 70-99 are the 1900s, the rest the 2000s. */
	year += year < 70 ? 2000 : 1900;
	if (sec > 59 || min > 59 || hour > 23 || day < 1 || day > 31 || mon < 1 || mon > 12) {
		pr_err("Unable to read current time from RTC\n");
		return;
	}
	now->tv_sec = mktime64(year, mon, day, hour, min, sec);
}

extern "C" int mach_set_cmos_time(const struct timespec64 *now)
{
	struct tm tm;

	time64_to_tm(now->tv_sec, 0, &tm);
	if (now->tv_sec < 0 || tm.tm_year + 1900 < 1970 || tm.tm_year + 1900 > 2069) {
		pr_err("%s: Invalid RTC value: write of %llx to RTC failed\n", __func__,
		       (unsigned long long)now->tv_sec);
		return -EINVAL;
	}
	u8 b = rtc_cmos_read(RTC_REG_B);
	bool binary = b & RTC_DM_BINARY;
	auto enc = [binary](unsigned int v) { return (unsigned char)(binary ? v : bin2bcd(v)); };
	unsigned int hour = (unsigned int)tm.tm_hour;
	unsigned char hour_reg;
	if (b & RTC_24H) {
		hour_reg = enc(hour);
	} else {
		unsigned int h12 = hour % 12 ? hour % 12 : 12;
		hour_reg = (unsigned char)(enc(h12) | (hour >= 12 ? 0x80 : 0));
	}

	/* Updates stopped while the fields change, so no half-written time is ever read. */
	rtc_cmos_write((unsigned char)(b | RTC_SET), RTC_REG_B);
	rtc_cmos_write(enc((unsigned int)tm.tm_sec), RTC_SECONDS);
	rtc_cmos_write(enc((unsigned int)tm.tm_min), RTC_MINUTES);
	rtc_cmos_write(hour_reg, RTC_HOURS);
	rtc_cmos_write(enc((unsigned int)tm.tm_mday), RTC_DAY_OF_MONTH);
	rtc_cmos_write(enc((unsigned int)tm.tm_mon + 1), RTC_MONTH);
	rtc_cmos_write(enc((unsigned int)(tm.tm_year % 100)), RTC_YEAR);
	rtc_cmos_write(b, RTC_REG_B);
	return 0;
}

extern "C" void read_persistent_clock64(struct timespec64 *ts)
{
	x86_platform.get_wallclock(ts);
}

extern "C" int update_persistent_clock64(struct timespec64 now)
{
	return x86_platform.set_wallclock(&now);
}
