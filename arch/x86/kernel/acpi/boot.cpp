// ACPI boot glue: the boot-time tables (MADT, FADT, HPET, BOOT) turned into CPU, local-APIC,
// IO-APIC and interrupt-routing configuration, GSI to interrupt mapping, the "acpi=" family of
// boot options and the processor hooks of the ACPI code.
#include <zorvo/acpi.h>
#include <zorvo/atomic.h>
#include <zorvo/cpumask.h>
#include <zorvo/early_ioremap.h>
#include <zorvo/guard.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/irq.h>
#include <zorvo/kernel.h>
#include <zorvo/memblock.h>
#include <zorvo/mutex.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/hpet.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/setup.h>
#include <asm/topology.h>
#include <asm/x86_init.h>

int acpi_disabled;
int acpi_pci_disabled;
int acpi_noirq;		/* ACPI is not used for interrupt routing */
int acpi_strict;
int acpi_force;
int acpi_rsdt_forced;
int acpi_lapic;		/* local APICs came from the MADT */
int acpi_ioapic;	/* IO-APICs came from the MADT */
int acpi_skip_timer_override;
int acpi_use_timer_override;
int acpi_fix_pin2_polarity;
int acpi_disable_cmcff;
int acpi_sci_flags;
u32 acpi_sci_override_gsi = U32_MAX;
enum acpi_irq_model_id acpi_irq_model = ACPI_IRQ_MODEL_PIC;
bool acpi_support_online_capable;
u32 pmtmr_ioport;
u8 acpi_irq_override_isa[16];
u8 sbf_port;
u8 hpet_blockid;

/* A usable LAPIC entry (id not 0xFF) was seen: x2APIC entries below 0xFF then do not count. */
static bool has_lapic_cpus;
static u64 acpi_lapic_addr = APIC_DEFAULT_PHYS_BASE;
/* The FADT's SCI interrupt and feature flags, copied when the FADT is parsed. */
static u16 acpi_fadt_sci_interrupt;
static u32 acpi_fadt_flags;
static u8 acpi_fadt_revision, acpi_fadt_minor_revision;
static bool acpi_fadt_seen;

/* ISA interrupt to GSI, identity until an override says otherwise; U32_MAX: no GSI. */
static u32 isa_irq_to_gsi[NR_LEGACY_IRQS] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };

/* Guards IO-APIC registration and GSI mapping. */
static DEFINE_MUTEX(acpi_ioapic_lock);

int (*__acpi_register_gsi)(struct device *dev, u32 gsi, int trigger, int polarity) =
	acpi_register_gsi_pic;
void (*__acpi_unregister_gsi)(u32 gsi);

#define MAX_MADT_ENTRIES 32768
/* Interrupt-source record type, and the ISA bus's number, in the records saved for the IO-APIC code. */
static constexpr unsigned char mp_intsrc_record = 3;
static constexpr unsigned char mp_isa_bus = 0;
using acpi_mutex_guard = lock_guard<struct mutex, mutex_lock, mutex_unlock>;

static bool acpi_is_hw_reduced(void)
{
	return acpi_fadt_flags & ACPI_FADT_HW_REDUCED;
}

extern "C" void disable_acpi(void)
{
	acpi_disabled = 1;
	acpi_pci_disabled = 1;
	acpi_noirq = 1;
}

/* Early table mapping. */

extern "C" void *__acpi_map_table(unsigned long phys, unsigned long size)
{
	if (!phys || !size)
		return nullptr;
	return early_memremap(phys, size);
}

extern "C" void __acpi_unmap_table(void *map, unsigned long size)
{
	if (!map || !size)
		return;
	early_memunmap(map, size);
}

extern "C" void x86_default_set_root_pointer(u64 addr)
{
	boot_params.acpi_rsdp_addr = addr;
}

extern "C" u64 x86_default_get_root_pointer(void)
{
	return boot_params.acpi_rsdp_addr;
}

/* What the boot loader or the decompressor handed over, else a search of the BIOS areas. */
extern "C" u64 acpi_os_get_root_pointer(void)
{
	u64 pa = x86_init.acpi.get_root_pointer();
	return pa ? pa : acpi_find_root_pointer();
}

// Not built yet: ioremap, and with it x86_acpi_os_ioremap, the cached mapping of firmware-described
// regions that the ACPI interpreter would use.

extern "C" int acpi_mps_check(void)
{
	return 0;
}

/* Processor entries. */

/*
 * A disabled entry may still describe a CPU that can be added later: with online-capable support
 * only when it says so, without it only under a hypervisor (virtual machines hot-add CPUs).
 */
static bool processor_usable(u32 lapic_flags)
{
	if (lapic_flags & ACPI_MADT_ENABLED)
		return true;
	if (acpi_support_online_capable)
		return lapic_flags & ACPI_MADT_ONLINE_CAPABLE;
	return boot_cpu_has(X86_FEATURE_HYPERVISOR);
}

static int acpi_parse_lapic(union acpi_subtable_headers *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_local_apic *)header;

	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	if (p->id == 0xff)
		return 0;
	if (!processor_usable(p->lapic_flags))
		return 0;
	topology_register_apic(p->id, p->processor_id, p->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

/* Only notes that usable LAPIC entries exist, which decides how x2APIC entries are read. */
static int acpi_check_lapic(union acpi_subtable_headers *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_local_apic *)header;

	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	if (p->id != 0xff && processor_usable(p->lapic_flags))
		has_lapic_cpus = true;
	return 0;
}

static int acpi_parse_x2apic(union acpi_subtable_headers *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_local_x2apic *)header;

	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	u32 id = p->local_apic_id;
	if (id == 0xffffffff || !processor_usable(p->lapic_flags))
		return 0;
	/* Ids below 0xFF must be described by LAPIC entries when there are any. */
	if (has_lapic_cpus && id < 0xff)
		return 0;
	if (apic && id > apic->max_apic_id) {
		if (p->lapic_flags & ACPI_MADT_ENABLED)
			pr_warn("ACPI: x2apic entry ignored\n");
		return 0;
	}
	topology_register_apic(id, p->uid, p->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int acpi_parse_sapic(union acpi_subtable_headers *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_local_sapic *)header;

	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	topology_register_apic(((u32)p->id << 8) | p->eid, p->processor_id,
			       p->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int acpi_parse_lapic_addr_ovr(union acpi_subtable_headers *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_local_apic_override *)header;

	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	acpi_lapic_addr = p->address;
	return 0;
}

static int acpi_parse_lapic_nmi(union acpi_subtable_headers *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_local_apic_nmi *)header;

	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	if (p->lint != 1)
		pr_warn("ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

static int acpi_parse_x2apic_nmi(union acpi_subtable_headers *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_local_x2apic_nmi *)header;

	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	if (p->lint != 1)
		pr_warn("ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

static int acpi_parse_nmi_src(union acpi_subtable_headers *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_nmi_source *)header;

	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	pr_info("ACPI: NMI_SRC (flags 0x%x gsi %u)\n", p->inti_flags, p->global_irq);
	return 0;
}

static int acpi_parse_mp_wake(union acpi_subtable_headers *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_multiproc_wakeup *)header;

	if (!p || (unsigned long)p + ACPI_MADT_MP_WAKEUP_SIZE_V0 > end ||
	    p->header.length < ACPI_MADT_MP_WAKEUP_SIZE_V0)
		return -EINVAL;
	pr_info("ACPI: MP wakeup (version %u mailbox %#llx)\n", p->version,
		(unsigned long long)p->mailbox_address);
	// Not built yet: other CPUs; the wake-up mailbox, its reset page table and the offlining
	// rules are read when SMP bring-up exists.
	return 0;
}

/* IO-APICs and interrupt routing. */

static int acpi_parse_ioapic(union acpi_subtable_headers *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_io_apic *)header;
	struct ioapic_domain_cfg cfg = {
		.type = IOAPIC_DOMAIN_DYNAMIC,
		.ops = &mp_ioapic_irqdomain_ops,
		.dev = nullptr,
	};

	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	if (p->global_irq_base < (u32)nr_legacy_irqs())
		cfg.type = IOAPIC_DOMAIN_LEGACY;
	mp_register_ioapic(p->id, p->address, p->global_irq_base, &cfg);
	return 0;
}

static int mp_register_ioapic_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi)
{
	int ioapic = mp_find_ioapic(gsi);
	if (ioapic < 0) {
		pr_warn("ACPI: Failed to find ioapic for gsi : %u\n", gsi);
		return ioapic;
	}
	int pin = mp_find_ioapic_pin(ioapic, gsi);
	struct mpc_intsrc irq = {
		.type = mp_intsrc_record,
		.irqtype = mp_INT,
		.irqflag = (unsigned short)((trigger << 2) | polarity),
		.srcbus = mp_isa_bus,
		.srcbusirq = bus_irq,
		.dstapic = (unsigned char)mpc_ioapic_id(ioapic),
		.dstirq = (unsigned char)pin,
	};
	mp_save_irq(&irq);
	return 0;
}

/* Routes ISA interrupt bus_irq to gsi with the given MPS polarity and trigger. */
static void mp_override_legacy_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi)
{
	if (bus_irq >= NR_LEGACY_IRQS) {
		pr_warn("ACPI: Invalid bus_irq %u for legacy override\n", bus_irq);
		return;
	}
	/* The timer is edge-triggered whatever the firmware claims. */
	if (bus_irq == 0 && trigger == 3)
		trigger = 1;
	if (mp_register_ioapic_irq(bus_irq, polarity, trigger, gsi) < 0)
		return;
	/* A legacy GSI taken over by another ISA interrupt no longer maps to itself. */
	if (gsi < NR_LEGACY_IRQS && isa_irq_to_gsi[gsi] == gsi)
		isa_irq_to_gsi[gsi] = U32_MAX;
	isa_irq_to_gsi[bus_irq] = gsi;
}

static void acpi_sci_ioapic_setup(u8 bus_irq, u16 polarity, u16 trigger, u32 gsi)
{
	/* The SCI is level-triggered, active low, unless "acpi_sci=" says otherwise. */
	if (trigger == 0)
		trigger = 3;
	if (polarity == 0)
		polarity = 3;
	if (acpi_sci_flags & ACPI_SCI_TRIGGER_MASK)
		trigger = (acpi_sci_flags & ACPI_SCI_TRIGGER_MASK) >> 2;
	if (acpi_sci_flags & ACPI_SCI_POLARITY_MASK)
		polarity = acpi_sci_flags & ACPI_SCI_POLARITY_MASK;

	if (bus_irq < NR_LEGACY_IRQS)
		mp_override_legacy_irq(bus_irq, (u8)polarity, (u8)trigger, gsi);
	else
		mp_register_ioapic_irq(bus_irq, (u8)polarity, (u8)trigger, gsi);
	// Not built yet: the ACPI interrupt-resource code (acpi_penalize_sci_irq) that would be told
	// the SCI's interrupt, trigger and polarity.
	acpi_sci_override_gsi = gsi;
}

static int acpi_parse_int_src_ovr(union acpi_subtable_headers *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_interrupt_override *)header;

	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	if (p->source_irq < NR_LEGACY_IRQS)
		acpi_irq_override_isa[p->source_irq] = 1;

	u16 polarity = p->inti_flags & ACPI_MADT_POLARITY_MASK;
	u16 trigger = (p->inti_flags & ACPI_MADT_TRIGGER_MASK) >> 2;

	if (acpi_fadt_seen && p->source_irq == acpi_fadt_sci_interrupt) {
		acpi_sci_ioapic_setup(p->source_irq, polarity, trigger, p->global_irq);
		return 0;
	}
	if (p->source_irq == 0) {
		if (acpi_skip_timer_override) {
			pr_warn("ACPI: BIOS IRQ0 override ignored.\n");
			return 0;
		}
		if (p->global_irq == 2 && acpi_fix_pin2_polarity && polarity) {
			polarity = 0;
			pr_warn("ACPI: BIOS IRQ0 pin2 override: forcing polarity to high active.\n");
		}
	}
	mp_override_legacy_irq(p->source_irq, (u8)polarity, (u8)trigger, p->global_irq);
	return 0;
}

/* Every legacy interrupt still without a record gets an identity, conforming one. */
static void mp_config_acpi_legacy_irqs(void)
{
	mp_bus_not_pci[0] |= 1UL << mp_isa_bus;

	for (int i = 0; i < nr_legacy_irqs(); i++) {
		u32 gsi = isa_irq_to_gsi[i];
		if (gsi == U32_MAX)
			continue;
		int ioapic = mp_find_ioapic(gsi);
		if (ioapic < 0)
			continue;
		int pin = mp_find_ioapic_pin(ioapic, gsi);
		int dstapic = mpc_ioapic_id(ioapic);
		bool taken = false;
		for (int idx = 0; idx < mp_irq_entries; idx++) {
			struct mpc_intsrc *irq = &mp_irqs[idx];
			if (irq->srcbus == mp_isa_bus && irq->srcbusirq == i) {
				taken = true;
				break;
			}
			if (irq->dstapic == dstapic && irq->dstirq == pin) {
				taken = true;
				break;
			}
		}
		if (taken)
			continue;
		struct mpc_intsrc irq = {
			.type = mp_intsrc_record,
			.irqtype = mp_INT,
			.irqflag = MP_IRQTRIG_DEFAULT | MP_IRQPOL_DEFAULT,
			.srcbus = mp_isa_bus,
			.srcbusirq = (unsigned char)i,
			.dstapic = (unsigned char)dstapic,
			.dstirq = (unsigned char)pin,
		};
		mp_save_irq(&irq);
	}
}

/* GSI mapping. */

extern "C" int acpi_isa_irq_to_gsi(unsigned int isa_irq, u32 *gsi)
{
	if (isa_irq < (unsigned int)nr_legacy_irqs() && isa_irq_to_gsi[isa_irq] != U32_MAX) {
		*gsi = isa_irq_to_gsi[isa_irq];
		return 0;
	}
	return -1;
}

extern "C" int acpi_register_gsi_pic(struct device *, u32 gsi, int trigger, int)
{
	if (trigger == ACPI_LEVEL_SENSITIVE)
		elcr_set_level_irq(gsi);
	return (int)gsi;
}

extern "C" int acpi_register_gsi_ioapic(struct device *, u32 gsi, int trigger, int polarity)
{
	struct irq_alloc_info info;

	ioapic_set_alloc_attr(&info, NUMA_NO_NODE, trigger != ACPI_EDGE_SENSITIVE,
			      polarity != ACPI_ACTIVE_HIGH);
	mutex_lock(&acpi_ioapic_lock);
	int irq = mp_map_gsi_to_irq(gsi, IOAPIC_MAP_ALLOC, &info);
	// Not built yet: PCI, and with it the MP interrupt records saved for PCI devices' GSIs.
	mutex_unlock(&acpi_ioapic_lock);
	return irq;
}

extern "C" void acpi_unregister_gsi_ioapic(u32 gsi)
{
	mutex_lock(&acpi_ioapic_lock);
	int irq = mp_map_gsi_to_irq(gsi, 0, nullptr);
	if (irq > 0)
		mp_unmap_irq(irq);
	mutex_unlock(&acpi_ioapic_lock);
}

extern "C" int acpi_gsi_to_irq(u32 gsi, unsigned int *irqp)
{
	if (acpi_irq_model == ACPI_IRQ_MODEL_PIC) {
		*irqp = gsi;
		return 0;
	}
	int trigger, polarity;
	int rc = acpi_get_override_irq(gsi, &trigger, &polarity);
	if (rc)
		return rc;
	int irq = acpi_register_gsi(nullptr, gsi,
				    trigger ? ACPI_LEVEL_SENSITIVE : ACPI_EDGE_SENSITIVE,
				    polarity ? ACPI_ACTIVE_LOW : ACPI_ACTIVE_HIGH);
	if (irq < 0)
		return irq;
	*irqp = (unsigned int)irq;
	return 0;
}

extern "C" int acpi_register_gsi(struct device *dev, u32 gsi, int trigger, int polarity)
{
	return __acpi_register_gsi(dev, gsi, trigger, polarity);
}

extern "C" void acpi_unregister_gsi(u32 gsi)
{
	if (__acpi_unregister_gsi)
		__acpi_unregister_gsi(gsi);
}

extern "C" void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger)
{
	u16 old = elcr_read();
	u16 mask = (u16)(1u << irq);
	u16 value = acpi_noirq ? old : 0;

	switch (trigger) {
	case 1:	/* edge */
		value &= ~mask;
		break;
	case 3:	/* level */
		value |= mask;
		break;
	}
	if (value == old)
		return;
	pr_warn("ACPI: setting ELCR to %04x (from %04x)\n", value, old);
	elcr_write(value);
}

/*
 * Not built yet: the ACPI namespace and its device objects, and with them the hot-plug hooks that
 * take an ACPI handle: acpi_register_ioapic, acpi_unregister_ioapic, acpi_ioapic_registered (an
 * IO-APIC added at run time), acpi_map_cpu and acpi_unmap_cpu (which would also need
 * topology_hotplug_apic and topology_hotunplug_apic from the CPU topology code).
 */

/*
 * Not built yet: the ACPI processor driver, CPPC and processor idle, and with them
 * cpc_supported_by_cpu, cpc_ffh_supported, cpc_read_ffh, cpc_write_ffh, amd_get_highest_perf,
 * amd_detect_prefcore, amd_get_boost_ratio_numerator, acpi_processor_init_invariance_cppc,
 * acpi_processor_power_init_bm_check, acpi_processor_ffh_cstate_probe and ffh_cstate_init.
 */

/* Global lock of the FACS: bit 0 pending, bit 1 owned. */

extern "C" int __acpi_acquire_global_lock(unsigned int *lock)
{
	unsigned int old = __atomic_load_n(lock, __ATOMIC_RELAXED), val;

	do {
		val = (old & ~3u) + 2 + ((old >> 1) & 1);
	} while (!__atomic_compare_exchange_n(lock, &old, val, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return (val < 3) ? -1 : 0;
}

extern "C" int __acpi_release_global_lock(unsigned int *lock)
{
	unsigned int old = __atomic_load_n(lock, __ATOMIC_RELAXED), val;

	do {
		val = old & ~3u;
	} while (!__atomic_compare_exchange_n(lock, &old, val, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return old & 1;
}

/* Whole tables. */

static int acpi_parse_sbf(struct acpi_table_header *table)
{
	auto *sb = (struct acpi_table_boot *)table;

	sbf_port = sb->cmos_index;
	return 0;
}

static int acpi_parse_madt(struct acpi_table_header *table)
{
	auto *madt = (struct acpi_table_madt *)table;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -EINVAL;
	if (!madt) {
		pr_warn("ACPI: Unable to map MADT\n");
		return -ENODEV;
	}
	if (madt->address)
		acpi_lapic_addr = madt->address;
	if (madt->flags & ACPI_MADT_PCAT_COMPAT)
		legacy_pic_pcat_compat();
	if (acpi_fadt_revision > 6 || (acpi_fadt_revision == 6 && acpi_fadt_minor_revision >= 3))
		acpi_support_online_capable = true;
	if (apic && apic->acpi_madt_oem_check)
		apic->acpi_madt_oem_check(madt->header.oem_id, madt->header.oem_table_id);
	return 0;
}

/* Older revisions are shorter: what they lack reads as zero. */
static void acpi_copy_fadt(struct acpi_table_fadt *fadt, const struct acpi_table_header *table)
{
	memset(fadt, 0, sizeof(*fadt));
	memcpy(fadt, table, min_t(u32, table->length, sizeof(*fadt)));
}

/* What the MADT and SCI code need of the FADT, read before the MADT. */
static int acpi_read_fadt_early(struct acpi_table_header *table)
{
	struct acpi_table_fadt fadt;

	acpi_copy_fadt(&fadt, table);
	acpi_fadt_seen = true;
	acpi_fadt_revision = fadt.header.revision;
	acpi_fadt_minor_revision = fadt.minor_revision & 0xf;
	acpi_fadt_sci_interrupt = fadt.sci_interrupt;
	acpi_fadt_flags = fadt.flags;
	return 0;
}

static int acpi_parse_fadt(struct acpi_table_header *table)
{
	struct acpi_table_fadt fadt;

	acpi_read_fadt_early(table);
	acpi_copy_fadt(&fadt, table);

	if (!(fadt.boot_flags & ACPI_FADT_LEGACY_DEVICES))
		x86_platform.legacy.devices.pnpbios = 0;
	if (fadt.header.revision >= 3 && !(fadt.boot_flags & ACPI_FADT_8042) &&
	    x86_platform.legacy.i8042 != X86_LEGACY_I8042_PLATFORM_ABSENT)
		x86_platform.legacy.i8042 = X86_LEGACY_I8042_FIRMWARE_ABSENT;
	if (fadt.boot_flags & ACPI_FADT_NO_CMOS_RTC)
		x86_platform.legacy.rtc = 0;
	if (fadt.boot_flags & ACPI_FADT_NO_VGA)
		x86_platform.legacy.no_vga = 1;

	if (fadt.header.revision >= 3) {
		if (fadt.xpm_timer_block.space_id != ACPI_ADR_SPACE_SYSTEM_IO)
			return 0;
		pmtmr_ioport = (u32)fadt.xpm_timer_block.address;
		if (!pmtmr_ioport)
			pmtmr_ioport = fadt.pm_timer_block;
	} else {
		pmtmr_ioport = fadt.pm_timer_block;
	}
	if (pmtmr_ioport)
		pr_info("ACPI: PM-Timer IO Port: %#x\n", pmtmr_ioport);
	return 0;
}

// Not built yet: the I/O memory resource tree; the HPET's window is not inserted into it.
extern "C" int __init hpet_insert_resource(void)
{
	return 0;
}
late_initcall(hpet_insert_resource);

static int acpi_parse_hpet(struct acpi_table_header *table)
{
	auto *hpet_tbl = (struct acpi_table_hpet *)table;

	if (hpet_tbl->address.space_id != ACPI_ADR_SPACE_SYSTEM_MEMORY) {
		pr_warn("ACPI: HPET timers must be located in memory.\n");
		return -1;
	}
	u64 addr = hpet_tbl->address.address;
	hpet_blockid = hpet_tbl->sequence;
	if (!addr) {
		pr_warn("ACPI: HPET id: %#x base: %#lx is invalid\n", hpet_tbl->id, (unsigned long)addr);
		return 0;
	}
	if (addr == 0xfed0000000000000ULL) {
		if (!hpet_force_user) {
			pr_warn("ACPI: HPET id: %#x base: 0xfed0000000000000 is bogus, try hpet=force on the kernel command line to fix it up to 0xfed00000.\n",
				hpet_tbl->id);
			return 0;
		}
		pr_warn("ACPI: HPET id: %#x base: 0xfed0000000000000 fixed up to 0xfed00000.\n",
			hpet_tbl->id);
		addr >>= 32;
	}
	hpet_address = addr;
	pr_info("ACPI: HPET id: %#x base: %#lx\n", hpet_tbl->id, hpet_address);
	return 0;
}

/* Boot sequence. */

/* Local APICs from the MADT; -ENODEV without any, -EINVAL on a bad entry. */
static int acpi_parse_madt_lapic_entries(void)
{
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;

	int count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_SAPIC, acpi_parse_sapic,
					  MAX_MADT_ENTRIES);
	int x2count = 0;
	if (!count) {
		/* First only whether usable LAPIC entries exist: that decides the x2APIC ones. */
		int ret = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, acpi_check_lapic,
						MAX_MADT_ENTRIES);
		if (ret < 0) {
			pr_err("ACPI: Error parsing LAPIC/X2APIC entries\n");
			return ret;
		}
		struct acpi_subtable_proc procs[2] = {
			{ .id = ACPI_MADT_TYPE_LOCAL_APIC, .handler = acpi_parse_lapic,
			  .handler_arg = nullptr, .arg = nullptr, .count = 0 },
			{ .id = ACPI_MADT_TYPE_LOCAL_X2APIC, .handler = acpi_parse_x2apic,
			  .handler_arg = nullptr, .arg = nullptr, .count = 0 },
		};
		ret = acpi_table_parse_entries_array(ACPI_SIG_MADT, sizeof(struct acpi_table_madt),
						     procs, 2, MAX_MADT_ENTRIES);
		if (ret < 0) {
			pr_err("ACPI: Error parsing LAPIC/X2APIC entries\n");
			return ret;
		}
		count = procs[0].count;
		x2count = procs[1].count;
	}
	if (!count && !x2count) {
		pr_err("ACPI: No LAPIC entries present\n");
		return -ENODEV;
	}
	if (count < 0 || x2count < 0) {
		pr_err("ACPI: Error parsing LAPIC entry\n");
		return count < 0 ? count : x2count;
	}

	x2count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_X2APIC_NMI, acpi_parse_x2apic_nmi, 0);
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_NMI, acpi_parse_lapic_nmi, 0);
	if (count < 0 || x2count < 0) {
		pr_err("ACPI: Error parsing LAPIC NMI entry\n");
		return count < 0 ? count : x2count;
	}
	return 0;
}

/* IO-APICs and interrupt overrides from the MADT; -ENODEV without any, -EINVAL on a bad entry. */
static int acpi_parse_madt_ioapic_entries(void)
{
	if (acpi_disabled || acpi_noirq)
		return -ENODEV;
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;
	if (ioapic_is_disabled) {
		pr_info("ACPI: Skipping IOAPIC probe due to 'noapic' option.\n");
		return -ENODEV;
	}

	int count = acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, acpi_parse_ioapic, MAX_IO_APICS);
	if (!count) {
		pr_err("ACPI: No IOAPIC entries present\n");
		return -ENODEV;
	}
	if (count < 0) {
		pr_err("ACPI: Error parsing IOAPIC entry\n");
		return count;
	}
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, acpi_parse_int_src_ovr,
				      NR_IRQS);
	if (count < 0) {
		pr_err("ACPI: Error parsing interrupt source overrides entry\n");
		return count;
	}
	/* Without an override the SCI is routed to itself with the default flags. */
	if (acpi_sci_override_gsi == U32_MAX && !acpi_is_hw_reduced() && acpi_fadt_seen)
		acpi_sci_ioapic_setup((u8)acpi_fadt_sci_interrupt, 0, 0, acpi_fadt_sci_interrupt);

	mp_config_acpi_legacy_irqs();

	count = acpi_table_parse_madt(ACPI_MADT_TYPE_NMI_SOURCE, acpi_parse_nmi_src, NR_IRQS);
	if (count < 0) {
		pr_err("ACPI: Error parsing NMI SRC entry\n");
		return count;
	}
	return 0;
}

static void acpi_process_madt(void)
{
	int error;

	if (acpi_table_parse(ACPI_SIG_MADT, acpi_parse_madt)) {
		/* No usable MADT: an MP-table configuration found earlier is not trusted either. */
		if (smp_found_config && !acpi_disabled) {
			pr_warn("ACPI: No APIC-table, disabling MPS\n");
			smp_found_config = 0;
		}
		return;
	}

	error = acpi_parse_madt_lapic_entries();
	if (!error) {
		acpi_lapic = 1;
		acpi_mutex_guard g(&acpi_ioapic_lock);
		error = acpi_parse_madt_ioapic_entries();
		if (!error) {
			acpi_irq_model = ACPI_IRQ_MODEL_IOAPIC;
			__acpi_register_gsi = acpi_register_gsi_ioapic;
			__acpi_unregister_gsi = acpi_unregister_gsi_ioapic;
			acpi_ioapic = 1;
			smp_found_config = 1;
		}
	}
	if (error == -EINVAL) {
		pr_err("ACPI: Invalid BIOS MADT, disabling ACPI\n");
		disable_acpi();
		return;
	}
	if (acpi_table_parse_madt(ACPI_MADT_TYPE_MULTIPROC_WAKEUP, acpi_parse_mp_wake, 1) == -EINVAL) {
		pr_err("ACPI: Invalid BIOS MADT, disabling ACPI\n");
		disable_acpi();
		return;
	}

	if (acpi_lapic && acpi_ioapic)
		pr_info("ACPI: Using ACPI (MADT) for SMP configuration information\n");
	else if (acpi_lapic)
		pr_info("ACPI: Using ACPI for processor (LAPIC) configuration information\n");
}

/* The local APIC address: the MADT's, or a 64-bit override entry's. */
static int early_acpi_parse_madt_lapic_addr_ovr(void)
{
	int count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE,
					  acpi_parse_lapic_addr_ovr, 0);
	if (count < 0) {
		pr_err("ACPI: Error parsing LAPIC address override entry\n");
		return count;
	}
	register_lapic_address(acpi_lapic_addr);
	return count;
}

static void early_acpi_process_madt(void)
{
	if (acpi_table_parse(ACPI_SIG_MADT, acpi_parse_madt))
		return;
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return;
	int error = early_acpi_parse_madt_lapic_addr_ovr();
	if (error == -EINVAL) {
		pr_err("ACPI: Invalid BIOS MADT, disabling ACPI\n");
		disable_acpi();
		return;
	}
	if (!error) {
		acpi_lapic = 1;
		smp_found_config = 1;
	}
}

// Not built yet: DMI, and with it the early quirk table of machines whose ACPI is broken.
static void acpi_apply_early_quirks(void)
{
}

// Not built yet: DMI, and with it the late quirk table of machines whose IRQ0 override is wrong.
static void acpi_apply_late_quirks(void)
{
}

extern "C" int __init acpi_boot_table_init(void)
{
	acpi_apply_early_quirks();
	if (acpi_disabled)
		return 1;
	if (acpi_locate_initial_tables()) {
		disable_acpi();
		return 1;
	}
	acpi_reserve_initial_tables();
	return 0;
}

extern "C" int __init early_acpi_boot_init(void)
{
	if (acpi_disabled)
		return 1;
	acpi_table_init_complete();
	acpi_table_parse(ACPI_SIG_BOOT, acpi_parse_sbf);
	// Not built yet: the ACPI blacklist of the interpreter; no machine is refused by it.
	/* The FADT's revision decides whether the MADT's online-capable bit means anything. */
	acpi_table_parse(ACPI_SIG_FADT, acpi_read_fadt_early);
	early_acpi_process_madt();
	if (acpi_is_hw_reduced())
		x86_init.acpi.reduced_hw_early_init();
	return 0;
}

extern "C" int __init acpi_boot_init(void)
{
	acpi_apply_late_quirks();
	if (acpi_disabled)
		return 1;
	acpi_table_parse(ACPI_SIG_BOOT, acpi_parse_sbf);
	acpi_table_parse(ACPI_SIG_FADT, acpi_parse_fadt);
	acpi_process_madt();
	acpi_table_parse(ACPI_SIG_HPET, acpi_parse_hpet);
	// Not built yet: PCI (pci_acpi_init as the PCI initialisation hook) and the SPCR console.
	return 0;
}

/* Hardware-reduced platforms have no legacy timer and no 8259A pair. */
extern "C" void acpi_generic_reduced_hw_init(void)
{
	x86_init.timers.timer_init = x86_init_noop;
	x86_init.irqs.pre_vector_init = x86_init_noop;
	legacy_pic = &null_legacy_pic;
}

/* Boot options. */

static int __init parse_acpi(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "off")) {
		disable_acpi();
	} else if (!strcmp(arg, "force")) {
		acpi_force = 1;
		acpi_disabled = 0;
	} else if (!strcmp(arg, "strict")) {
		acpi_strict = 1;
	} else if (!strcmp(arg, "rsdt")) {
		acpi_rsdt_forced = 1;
	} else if (!strcmp(arg, "noirq")) {
		acpi_noirq = 1;
	} else if (!strcmp(arg, "copy_dsdt")) {
		// Not built yet: the ACPI interpreter, which would work on a copy of the DSDT.
	} else if (!strcmp(arg, "nocmcff")) {
		acpi_disable_cmcff = 1;
	} else {
		return -EINVAL;
	}
	return 0;
}
early_param("acpi", parse_acpi);

static int __init parse_pci(char *arg)
{
	if (arg && !strcmp(arg, "noacpi")) {
		acpi_pci_disabled = 1;
		acpi_noirq = 1;
	}
	return 0;
}
early_param("pci", parse_pci);

static int __init parse_acpi_skip_timer_override(char *)
{
	acpi_skip_timer_override = 1;
	return 0;
}
early_param("acpi_skip_timer_override", parse_acpi_skip_timer_override);

static int __init parse_acpi_use_timer_override(char *)
{
	acpi_use_timer_override = 1;
	return 0;
}
early_param("acpi_use_timer_override", parse_acpi_use_timer_override);

static int __init setup_acpi_sci(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "edge"))
		acpi_sci_flags = (acpi_sci_flags & ~ACPI_SCI_TRIGGER_MASK) | MP_IRQTRIG_EDGE;
	else if (!strcmp(s, "level"))
		acpi_sci_flags |= MP_IRQTRIG_LEVEL;
	else if (!strcmp(s, "high"))
		acpi_sci_flags = (acpi_sci_flags & ~ACPI_SCI_POLARITY_MASK) | MP_IRQPOL_ACTIVE_HIGH;
	else if (!strcmp(s, "low"))
		acpi_sci_flags |= MP_IRQPOL_ACTIVE_LOW;
	else
		return -EINVAL;
	return 0;
}
early_param("acpi_sci", setup_acpi_sci);

static int __init parse_bgrt_disable(char *)
{
	return 0;
}
early_param("bgrt_disable", parse_bgrt_disable);

// Not built yet: the ACPI subsystem's x86 follow-up after its own initialisation.
extern "C" void __init arch_post_acpi_subsys_init(void)
{
}
