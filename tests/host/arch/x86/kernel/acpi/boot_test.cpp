// The ACPI boot glue: MADT processors, IO-APICs, interrupt source overrides and the SCI, the FADT
// and the HPET table, on firmware images built in a simulated physical memory. The glue keeps
// boot-time state of its own, so each scenario boots in a child process and reports back what the
// IO-APIC and topology code were told.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zorvo/acpi.h>
#include <zorvo/errno.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/hpet.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/topology.h>
#include <asm/x86_init.h>
#include <zorvo/irqdomain.h>

namespace {

/* What a boot told the code around the glue; lives in shared memory across the fork. */
struct Report {
	int cpus_present, cpus_absent;
	u32 apic_ids[16];
	int ioapics;
	u32 ioapic_gsi_base;
	int ioapic_domain_type;
	int nirqs;
	struct mpc_intsrc irqs[32];
	u64 lapic_address;
	bool pcat;
	int acpi_disabled, acpi_lapic, acpi_ioapic, irq_model, smp_found_config;
	unsigned long hpet_address;
	u32 pmtmr;
	int i8042, rtc, pnpbios;
	int gsi_of_isa[16];
	char log[4096];
	size_t loglen;
};
Report *report;

constexpr u64 kPhysSize = 1u << 20;
std::vector<u8> phys(kPhysSize);

void put_table(u64 at, const char *sig, const std::vector<u8> &body, u8 revision = 1)
{
	struct acpi_table_header h = {};
	memcpy(h.signature, sig, 4);
	h.length = (u32)(sizeof(h) + body.size());
	h.revision = revision;
	memcpy(&phys[at], &h, sizeof(h));
	memcpy(&phys[at + sizeof(h)], body.data(), body.size());
	phys[at + 9] = (u8)-acpi_checksum(&phys[at], h.length);
}

/* Firmware tables at fixed places: RSDP v0 -> RSDT -> the given tables. */
void firmware(const std::vector<std::pair<const char *, std::vector<u8>>> &tables)
{
	std::fill(phys.begin(), phys.end(), 0);
	std::vector<u8> rsdt;
	u64 at = 0x10000;
	for (auto &t : tables) {
		put_table(at, t.first, t.second, !strcmp(t.first, "FACP") ? 3 : 1);
		for (int i = 0; i < 4; i++)
			rsdt.push_back((u8)(at >> (8 * i)));
		at += 0x1000;
	}
	put_table(0x8000, "RSDT", rsdt);
	struct acpi_table_rsdp r = {};
	memcpy(r.signature, "RSD PTR ", 8);
	r.rsdt_physical_address = 0x8000;
	r.checksum = (u8)-acpi_checksum(&r, 20);
	memcpy(&phys[0xe0000], &r, sizeof(r));
}

std::vector<u8> u32le(u32 v) { return { (u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24) }; }

std::vector<u8> madt(const std::vector<std::vector<u8>> &entries, u32 flags = 1)
{
	std::vector<u8> b = u32le(0xfee00000);
	auto f = u32le(flags);
	b.insert(b.end(), f.begin(), f.end());
	for (auto &e : entries)
		b.insert(b.end(), e.begin(), e.end());
	return b;
}
std::vector<u8> lapic(u8 id, u32 flags = 1) { auto f = u32le(flags); return { 0, 8, id, id, f[0], f[1], f[2], f[3] }; }
std::vector<u8> x2apic(u32 id, u32 flags = 1)
{
	std::vector<u8> e = { 9, 16, 0, 0 };
	for (u32 v : { id, flags, id })
		for (u8 b : u32le(v))
			e.push_back(b);
	return e;
}
std::vector<u8> ioapic(u8 id, u32 gsi_base)
{
	std::vector<u8> e = { 1, 12, id, 0 };
	for (u32 v : { 0xfec00000u, gsi_base })
		for (u8 b : u32le(v))
			e.push_back(b);
	return e;
}
std::vector<u8> iso(u8 irq, u32 gsi, u16 flags)
{
	std::vector<u8> e = { 2, 10, 0, irq };
	for (u8 b : u32le(gsi))
		e.push_back(b);
	e.push_back((u8)flags);
	e.push_back((u8)(flags >> 8));
	return e;
}
/* A revision-3 FADT of 244 bytes: SCI on 9, PM timer at 0x608, boot flags as given. */
std::vector<u8> fadt(u16 boot_flags, u16 sci = 9)
{
	std::vector<u8> b(244 - 36, 0);
	memcpy(&b[46 - 36], &sci, 2);
	u32 pm = 0x608;
	memcpy(&b[76 - 36], &pm, 4);
	memcpy(&b[109 - 36], &boot_flags, 2);
	b[208 - 36] = 1;	/* extended PM timer block in I/O space */
	return b;
}
std::vector<u8> hpet(u64 address)
{
	std::vector<u8> b(56 - 36, 0);
	u32 id = 0x8086a201;
	memcpy(&b[0], &id, 4);
	b[4] = 0;	/* system memory */
	memcpy(&b[8], &address, 8);
	return b;
}

/* Boots the glue in a child; returns false if the child failed on its own. */
bool boot(void (*before)(void) = nullptr)
{
	memset(report, 0, sizeof(*report));
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		int fds[2];
		if (pipe(fds) == 0) {
			dup2(fds[1], 2);
		}
		boot_cpu_data.x86_capability[X86_FEATURE_APIC / 32] |= 1u << (X86_FEATURE_APIC % 32);
		default_legacy_pic.nr_legacy_irqs = 16;
		x86_platform.legacy.i8042 = X86_LEGACY_I8042_EXPECTED_PRESENT;
		x86_platform.legacy.rtc = 1;
		x86_platform.legacy.devices.pnpbios = 1;
		if (before)
			before();
		acpi_boot_table_init();
		early_acpi_boot_init();
		acpi_boot_init();
		report->acpi_disabled = acpi_disabled;
		report->acpi_lapic = acpi_lapic;
		report->acpi_ioapic = acpi_ioapic;
		report->irq_model = acpi_irq_model;
		report->smp_found_config = smp_found_config;
		report->hpet_address = hpet_address;
		report->pmtmr = pmtmr_ioport;
		report->i8042 = x86_platform.legacy.i8042;
		report->rtc = x86_platform.legacy.rtc;
		report->pnpbios = x86_platform.legacy.devices.pnpbios;
		for (unsigned i = 0; i < 16; i++) {
			u32 gsi;
			report->gsi_of_isa[i] = acpi_isa_irq_to_gsi(i, &gsi) ? -1 : (int)gsi;
		}
		fflush(stderr);
		close(2);
		ssize_t n = read(fds[0], report->log, sizeof(report->log) - 1);
		report->loglen = n > 0 ? (size_t)n : 0;
		_exit(0);
	}
	int status;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const struct mpc_intsrc *record_for(int isa_irq)
{
	for (int i = 0; i < report->nirqs; i++)
		if (report->irqs[i].srcbusirq == isa_irq)
			return &report->irqs[i];
	return nullptr;
}

std::string log() { return std::string(report->log, report->loglen); }

struct AcpiBootTest : ::testing::Test {
	static void SetUpTestSuite()
	{
		report = (Report *)mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE,
					MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	}
};

} // namespace

/* The code around the glue: recorders. */
struct boot_params boot_params;
struct cpuinfo_x86 boot_cpu_data;
struct x86_init_ops x86_init;
struct x86_platform_ops x86_platform;
struct apic *apic;
unsigned long hpet_address;
bool hpet_force_user;
bool ioapic_is_disabled;
int smp_found_config;
int mp_irq_entries;
struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
unsigned long mp_bus_not_pci[MAX_MP_BUSSES / (8 * sizeof(unsigned long))];
const struct irq_domain_ops mp_ioapic_irqdomain_ops = {};
struct legacy_pic null_legacy_pic, default_legacy_pic;
struct legacy_pic *legacy_pic = &default_legacy_pic;

extern "C" void x86_init_noop(void) {}
extern "C" void *early_memremap(resource_size_t pa, unsigned long size)
{
	return pa + size <= kPhysSize ? &phys[pa] : nullptr;
}
extern "C" void early_memunmap(void *, unsigned long) {}
extern "C" void topology_register_apic(u32 apic_id, u32, bool present)
{
	if (report->cpus_present + report->cpus_absent < 16)
		report->apic_ids[report->cpus_present + report->cpus_absent] = apic_id;
	(present ? report->cpus_present : report->cpus_absent)++;
}
extern "C" int mp_register_ioapic(int, u32, u32 gsi_base, struct ioapic_domain_cfg *cfg)
{
	report->ioapics++;
	report->ioapic_gsi_base = gsi_base;
	report->ioapic_domain_type = cfg->type;
	return 0;
}
extern "C" int mp_find_ioapic(u32 gsi) { return report->ioapics && gsi < 24 ? 0 : -1; }
extern "C" int mp_find_ioapic_pin(int, u32 gsi) { return (int)gsi; }
extern "C" int mpc_ioapic_id(int) { return 0; }
extern "C" void mp_save_irq(struct mpc_intsrc *m)
{
	mp_irqs[mp_irq_entries++] = *m;
	report->irqs[report->nirqs++] = *m;
}
extern "C" int mp_map_gsi_to_irq(u32 gsi, unsigned int, struct irq_alloc_info *) { return (int)gsi; }
extern "C" void mp_unmap_irq(int) {}
extern "C" int acpi_get_override_irq(u32, int *trigger, int *polarity)
{
	*trigger = 0;
	*polarity = 0;
	return 0;
}
extern "C" void ioapic_set_alloc_attr(struct irq_alloc_info *, int, int, int) {}
extern "C" void register_lapic_address(unsigned long address) { report->lapic_address = address; }
extern "C" void legacy_pic_pcat_compat(void) { report->pcat = true; }
extern "C" u16 elcr_read(void) { return 0; }
extern "C" void elcr_write(u16) {}
extern "C" void elcr_set_level_irq(unsigned int) {}

static u64 root_pointer(void) { return 0xe0000; }
static void use_root_pointer(void) { x86_init.acpi.get_root_pointer = root_pointer; }

/* The tables a PC emulator gives: two CPUs, one IO-APIC, IRQ 0 on pin 2 and a level SCI. */
static void pc_firmware(void)
{
	firmware({ { "FACP", fadt(0x0001 | 0x0002) },
		   { "APIC", madt({ lapic(0), lapic(1), ioapic(0, 0), iso(0, 2, 0), iso(9, 9, 0xd) }) },
		   { "HPET", hpet(0xfed00000) } });
}

TEST_F(AcpiBootTest, PcTablesGiveCpusIoapicOverridesAndHpet)
{
	pc_firmware();
	ASSERT_TRUE(boot(use_root_pointer));
	EXPECT_EQ(report->cpus_present, 2);
	EXPECT_EQ(report->ioapics, 1);
	EXPECT_EQ(report->ioapic_domain_type, IOAPIC_DOMAIN_LEGACY);
	EXPECT_EQ(report->lapic_address, 0xfee00000u);
	EXPECT_TRUE(report->pcat);
	EXPECT_EQ(report->acpi_lapic, 1);
	EXPECT_EQ(report->acpi_ioapic, 1);
	EXPECT_EQ(report->irq_model, ACPI_IRQ_MODEL_IOAPIC);
	EXPECT_EQ(report->smp_found_config, 1);
	EXPECT_EQ(report->hpet_address, 0xfed00000ul);
	EXPECT_EQ(report->pmtmr, 0x608u);

	/* IRQ 0 goes to GSI 2, which IRQ 2 then no longer has. */
	EXPECT_EQ(report->gsi_of_isa[0], 2);
	EXPECT_EQ(report->gsi_of_isa[2], -1);
	EXPECT_EQ(record_for(2), nullptr);
	ASSERT_NE(record_for(0), nullptr);
	EXPECT_EQ(record_for(0)->dstirq, 2);
	/* The SCI keeps the firmware's level, active-high setting. */
	ASSERT_NE(record_for(9), nullptr);
	EXPECT_EQ(record_for(9)->irqflag, MP_IRQTRIG_LEVEL | MP_IRQPOL_ACTIVE_HIGH);
	/* The other legacy lines map to themselves, conforming. */
	ASSERT_NE(record_for(4), nullptr);
	EXPECT_EQ(record_for(4)->dstirq, 4);
	EXPECT_EQ(record_for(4)->irqflag, 0);
	EXPECT_EQ(report->gsi_of_isa[4], 4);
	EXPECT_NE(log().find("ACPI: Using ACPI (MADT) for SMP configuration information"),
		  std::string::npos) << log();
}

TEST_F(AcpiBootTest, OverrideAndSciTriggerRules)
{
	/* A level override of IRQ 0 is recorded as edge; "acpi_sci=level" beats an edge SCI override. */
	firmware({ { "FACP", fadt(0x0003) },
		   { "APIC", madt({ lapic(0), ioapic(0, 0), iso(0, 2, 0xf), iso(9, 9, 0x5) }) } });
	ASSERT_TRUE(boot([] {
		use_root_pointer();
		acpi_sci_flags = MP_IRQTRIG_LEVEL;
	}));
	ASSERT_NE(record_for(0), nullptr);
	EXPECT_EQ(record_for(0)->irqflag, MP_IRQTRIG_EDGE | MP_IRQPOL_ACTIVE_LOW);
	ASSERT_NE(record_for(9), nullptr);
	EXPECT_EQ(record_for(9)->irqflag & MP_IRQTRIG_MASK, MP_IRQTRIG_LEVEL);
	EXPECT_EQ(record_for(9)->irqflag & MP_IRQPOL_MASK, MP_IRQPOL_ACTIVE_HIGH);

	/* Without any override the SCI is routed to itself, level and active low. */
	firmware({ { "FACP", fadt(0x0003) }, { "APIC", madt({ lapic(0), ioapic(0, 0) }) } });
	ASSERT_TRUE(boot(use_root_pointer));
	ASSERT_NE(record_for(9), nullptr);
	EXPECT_EQ(record_for(9)->irqflag, MP_IRQTRIG_LEVEL | MP_IRQPOL_ACTIVE_LOW);
}

TEST_F(AcpiBootTest, X2apicEntriesBelow0xffNeedNoLapicEntries)
{
	firmware({ { "APIC", madt({ lapic(0), x2apic(0x10), ioapic(0, 0) }) } });
	ASSERT_TRUE(boot(use_root_pointer));
	EXPECT_EQ(report->cpus_present, 1);

	firmware({ { "APIC", madt({ x2apic(0x10), x2apic(0x11), ioapic(0, 0) }) } });
	ASSERT_TRUE(boot(use_root_pointer));
	EXPECT_EQ(report->cpus_present, 2);
	EXPECT_EQ(report->apic_ids[0], 0x10u);

	/* A disabled entry is a CPU that may come later only under a hypervisor. */
	firmware({ { "APIC", madt({ lapic(0), lapic(1, 0), ioapic(0, 0) }) } });
	ASSERT_TRUE(boot(use_root_pointer));
	EXPECT_EQ(report->cpus_present, 1);
	EXPECT_EQ(report->cpus_absent, 0);
	ASSERT_TRUE(boot([] {
		use_root_pointer();
		boot_cpu_data.x86_capability[X86_FEATURE_HYPERVISOR / 32] |= 1u << (X86_FEATURE_HYPERVISOR % 32);
	}));
	EXPECT_EQ(report->cpus_absent, 1);
}

TEST_F(AcpiBootTest, BadMadtEntryDisablesAcpiAndLeavesTheLegacyPaths)
{
	/* An IO-APIC entry shorter than its fields: the chain fits, the entry does not. */
	firmware({ { "APIC", madt({ lapic(0), { 1, 8, 0, 0, 0, 0, 0xc0, 0xfe } }) },
		   { "HPET", hpet(0xfed00000) } });
	ASSERT_TRUE(boot(use_root_pointer));
	EXPECT_NE(log().find("ACPI: Invalid BIOS MADT, disabling ACPI"), std::string::npos) << log();
	EXPECT_EQ(report->acpi_disabled, 1);
	EXPECT_EQ(report->irq_model, ACPI_IRQ_MODEL_PIC);
	EXPECT_EQ(report->acpi_ioapic, 0);
	EXPECT_EQ(report->ioapics, 0);
	EXPECT_EQ(report->hpet_address, 0ul);	/* nothing more is read from a disabled ACPI */
}

TEST_F(AcpiBootTest, FadtLegacyFlagsAndHpetAddressFixUp)
{
	/* No legacy devices, no 8042, no CMOS clock. */
	firmware({ { "FACP", fadt(0x0020) }, { "HPET", hpet(0xfed0000000000000ull) } });
	ASSERT_TRUE(boot(use_root_pointer));
	EXPECT_EQ(report->pnpbios, 0);
	EXPECT_EQ(report->i8042, X86_LEGACY_I8042_FIRMWARE_ABSENT);
	EXPECT_EQ(report->rtc, 0);
	EXPECT_EQ(report->hpet_address, 0ul);
	EXPECT_NE(log().find("is bogus, try hpet=force"), std::string::npos) << log();

	ASSERT_TRUE(boot([] {
		use_root_pointer();
		hpet_force_user = true;
	}));
	EXPECT_EQ(report->hpet_address, 0xfed00000ul);
	EXPECT_NE(log().find("fixed up to 0xfed00000"), std::string::npos) << log();
}
