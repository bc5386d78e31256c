// The APIC code's pure rules: redirection-entry layout and its programming from an MSI message,
// the interrupt-source table's trigger and polarity, x2APIC logical IDs, IPI command words,
// extended-LVT reservation, the timer calibration's checks and the boot options' values.
#include <gtest/gtest.h>
#include <vector>
#include "../../../../../../arch/x86/kernel/apic/apic_logic.h"
#include "../../../../../../arch/x86/kernel/apic/apic_timer.h"

static u64 raw_of(const IO_APIC_route_entry &e)
{
	u64 v;
	memcpy(&v, &e, sizeof(v));
	return v;
}

TEST(IoApicRouteEntry, FieldsSitAtTheirHardwareBits)
{
	struct Case {
		const char *field;
		void (*set)(IO_APIC_route_entry &);
		u64 bits;
	} cases[] = {
		{ "vector", [](IO_APIC_route_entry &e) { e.vector = 0xff; }, 0xffULL },
		{ "delivery_mode", [](IO_APIC_route_entry &e) { e.delivery_mode = 7; }, 0x700ULL },
		{ "dest_mode_logical", [](IO_APIC_route_entry &e) { e.dest_mode_logical = 1; }, 1ULL << 11 },
		{ "active_low", [](IO_APIC_route_entry &e) { e.active_low = 1; }, 1ULL << 13 },
		{ "irr", [](IO_APIC_route_entry &e) { e.irr = 1; }, 1ULL << 14 },
		{ "is_level", [](IO_APIC_route_entry &e) { e.is_level = 1; }, 1ULL << 15 },
		{ "masked", [](IO_APIC_route_entry &e) { e.masked = 1; }, 1ULL << 16 },
		{ "virt_destid_8_14", [](IO_APIC_route_entry &e) { e.virt_destid_8_14 = 0x7f; }, 0x7fULL << 49 },
		{ "destid_0_7", [](IO_APIC_route_entry &e) { e.destid_0_7 = 0xff; }, 0xffULL << 56 },
		{ "ir_format", [](IO_APIC_route_entry &e) { e.ir_format = 1; }, 1ULL << 48 },
		{ "ir_index_0_14", [](IO_APIC_route_entry &e) { e.ir_index_0_14 = 0x7fff; }, 0x7fffULL << 49 },
		{ "ir_index_15", [](IO_APIC_route_entry &e) { e.ir_index_15 = 1; }, 1ULL << 11 },
	};
	for (const auto &c : cases) {
		IO_APIC_route_entry e = {};
		c.set(e);
		EXPECT_EQ(raw_of(e), c.bits) << c.field;
		// The two words the hardware is written with split the entry at bit 32.
		EXPECT_EQ((u64)e.w1 | ((u64)e.w2 << 32), c.bits) << c.field;
	}
}

TEST(IoApicRouteEntry, ProgrammedFromTheComposedMessage)
{
	// A physical destination 0x1234 with an extended ID: bits 0-7 and 8-14 land in their fields.
	msi_msg msg = {};
	msg.arch_addr_lo.base_address = X86_MSI_BASE_ADDRESS_LOW;
	msg.arch_addr_lo.destid_0_7 = 0x34;
	msg.arch_addr_lo.virt_destid_8_14 = 0x12;
	msg.arch_data.vector = 0x31;
	msg.arch_data.delivery_mode = APIC_DELIVERY_MODE_FIXED;

	IO_APIC_route_entry e = {};
	e.masked = 1;
	e.is_level = 1;
	e.active_low = 1;
	ioapic_entry_from_msi(&e, &msg);
	EXPECT_EQ(e.vector, 0x31u);
	EXPECT_EQ(e.delivery_mode, 0u);
	EXPECT_EQ(e.dest_mode_logical, 0u);
	EXPECT_EQ(e.destid_0_7, 0x34u);
	EXPECT_EQ(e.virt_destid_8_14, 0x12u);
	EXPECT_EQ(e.ir_format, 0u);
	// Trigger, polarity and mask are the pin's own, not the message's.
	EXPECT_EQ(e.masked, 1u);
	EXPECT_EQ(e.is_level, 1u);
	EXPECT_EQ(e.active_low, 1u);

	// A logical destination carries its mode bit across.
	msg.arch_addr_lo.dest_mode_logical = 1;
	ioapic_entry_from_msi(&e, &msg);
	EXPECT_EQ(e.dest_mode_logical, 1u);

	// Remapped format: the remapping index travels in the same bits.
	msi_msg rmsg = {};
	rmsg.arch_addr_lo.dmar_format = 1;
	rmsg.arch_addr_lo.dmar_index_0_14 = 0x5a5a;
	IO_APIC_route_entry r = {};
	ioapic_entry_from_msi(&r, &rmsg);
	EXPECT_EQ(r.ir_format, 1u);
	EXPECT_EQ(r.ir_index_0_14, 0x5a5au);
}

TEST(MpIrqAttributes, TriggerAndPolarityByFlagAndBus)
{
	struct Case {
		u16 irqflag;
		bool pci;
		int trigger, polarity;
		bool reserved_trigger, reserved_polarity;
	} cases[] = {
		// Bus defaults: ISA edge/high, PCI level/low.
		{ 0x0, false, IOAPIC_EDGE, IOAPIC_POL_HIGH, false, false },
		{ 0x0, true, IOAPIC_LEVEL, IOAPIC_POL_LOW, false, false },
		// Explicit values win over the bus.
		{ MP_IRQTRIG_EDGE | MP_IRQPOL_ACTIVE_HIGH, true, IOAPIC_EDGE, IOAPIC_POL_HIGH, false, false },
		{ MP_IRQTRIG_LEVEL | MP_IRQPOL_ACTIVE_LOW, false, IOAPIC_LEVEL, IOAPIC_POL_LOW, false, false },
		// The reserved encodings mean level and low, and are reported.
		{ MP_IRQTRIG_RESERVED | MP_IRQPOL_RESERVED, false, IOAPIC_LEVEL, IOAPIC_POL_LOW, true, true },
	};
	for (const auto &c : cases) {
		mpc_intsrc m = {};
		m.irqflag = c.irqflag;
		bool rt, rp;
		EXPECT_EQ(mp_irq_trigger_of(&m, c.pci, &rt), c.trigger) << std::hex << c.irqflag << " pci " << c.pci;
		EXPECT_EQ(mp_irq_polarity_of(&m, c.pci, &rp), c.polarity) << std::hex << c.irqflag << " pci " << c.pci;
		EXPECT_EQ(rt, c.reserved_trigger);
		EXPECT_EQ(rp, c.reserved_polarity);
	}
}

TEST(X2apicCluster, LogicalIdsOfOneClusterCombine)
{
	EXPECT_EQ(x2apic_cluster_logical_id(0x0), 0x00001u);
	EXPECT_EQ(x2apic_cluster_logical_id(0xf), 0x08000u);
	EXPECT_EQ(x2apic_cluster_logical_id(0x10), 0x10001u);
	EXPECT_EQ(x2apic_cluster_logical_id(0x11), 0x10002u);
	EXPECT_EQ(x2apic_cluster_logical_id(0x23), 0x20008u);
	EXPECT_EQ(x2apic_cluster_logical_id(0xffff3), 0xffff0008u);
	// CPUs 0x10 and 0x11 share one logical IPI; 0x23 needs its own.
	EXPECT_EQ(x2apic_cluster_logical_id(0x10) | x2apic_cluster_logical_id(0x11), 0x10003u);
}

TEST(ApicIpi, CommandWords)
{
	EXPECT_EQ(apic_ipi_icr_low(0xfd, APIC_DEST_PHYSICAL), 0xfdu);
	EXPECT_EQ(apic_ipi_icr_low(0xfc, APIC_DEST_ALLBUT), 0xc00fcu);
	EXPECT_EQ(apic_ipi_icr_low(0xfc, APIC_DEST_ALLINC), 0x800fcu);
	EXPECT_EQ(apic_ipi_icr_low(0xf6, APIC_DEST_SELF), 0x400f6u);
	// An NMI goes with the NMI delivery mode and no vector.
	EXPECT_EQ(apic_ipi_icr_low(2, APIC_DEST_PHYSICAL), 0x400u);
	EXPECT_EQ(apic_ipi_icr_low(2, APIC_DEST_ALLBUT), 0xc0400u);
	EXPECT_EQ(apic_ipi_icr_low(0x31, APIC_DEST_LOGICAL), 0x831u);
}

TEST(ApicEilvt, ReservationChanges)
{
	struct Case {
		u32 old, new_val;
		bool ok;
	} cases[] = {
		{ 0x10000 | 0x20f9, 0x00f4, true },  // a masked entry may be taken over
		{ 0x00f9, 0x10000, true },            // masking alone is always allowed
		{ 0x00f9, 0x100f9, true },            // the same vector, masked
		{ 0x00f9, 0x00f9, true },             // the same vector again
		{ 0x00f9, 0x00f4, false },            // another live vector
		{ 0x00f9, 0x100f4, false },           // another vector, masked, is still another vector
	};
	for (const auto &c : cases)
		EXPECT_EQ(eilvt_entry_is_changeable(c.old, c.new_val), c.ok) << std::hex << c.old << " -> " << c.new_val;
}

TEST(LapicCalibration, PmTimerWindowIsOnePercent)
{
	struct Case {
		u32 deltapm;
		bool ok;
	} cases[] = { { 354375, false }, { 354376, true }, { 357954, true }, { 361532, true }, { 361533, false } };
	for (const auto &c : cases) {
		lapic_pm_check r = lapic_pm_check_delta(c.deltapm, 1000000, 20000000);
		EXPECT_EQ(r.ok, c.ok) << c.deltapm;
		if (c.ok) {
			EXPECT_EQ(r.delta, 1000000u);
			EXPECT_EQ(r.deltatsc, 20000000u);
		} else {
			// Scaled to what 100 ms of PM timer would have shown.
			EXPECT_EQ(r.delta, (unsigned long)(1000000ULL * 357954 / c.deltapm));
			EXPECT_EQ(r.deltatsc, (unsigned long)(20000000ULL * 357954 / c.deltapm));
		}
	}
	// A PM timer that ran twice as long reports 200 ms and halves the deltas.
	lapic_pm_check r = lapic_pm_check_delta(2 * 357954, 1000000, 20000000);
	EXPECT_FALSE(r.ok);
	EXPECT_EQ(r.pm_ms, 199); // the fixed-point ns-per-count rounds down
	EXPECT_EQ(r.delta, 500000u);
}

TEST(LapicCalibration, PeriodAndVerificationLimits)
{
	EXPECT_FALSE(lapic_timer_period_sane(9999));
	EXPECT_TRUE(lapic_timer_period_sane(10000));
	for (unsigned long j : { 7ul, 13ul, 0ul })
		EXPECT_FALSE(lapic_jiffies_delta_ok(j)) << j;
	for (unsigned long j : { 8ul, 10ul, 12ul })
		EXPECT_TRUE(lapic_jiffies_delta_ok(j)) << j;
	// 1 GHz bus clock: 10^7 counts per 10 ms tick at divide-by-1, 625,000 at divide-by-16, i.e.
	// 0.0625 counts per ns: mult = 0.0625 * 2^32.
	EXPECT_EQ(lapic_timer_mult(10000000), 0x10000000u);
}

TEST(ApicOptions, VerbosityAndExternalNmiValues)
{
	EXPECT_EQ(apic_verbosity_of("debug"), APIC_DEBUG);
	EXPECT_EQ(apic_verbosity_of("verbose"), APIC_VERBOSE);
	EXPECT_EQ(apic_verbosity_of("quiet"), -EINVAL);
	EXPECT_EQ(apic_verbosity_of("debugx"), -EINVAL);

	struct Case {
		const char *arg;
		int mode;
	} cases[] = {
		{ "bsp", APIC_EXTNMI_BSP }, { "all", APIC_EXTNMI_ALL }, { "none", APIC_EXTNMI_NONE },
		// Compared over the value's own length only.
		{ "allcpus", APIC_EXTNMI_ALL }, { "bspx", APIC_EXTNMI_BSP },
		{ "non", -EINVAL }, { "", -EINVAL }, { "cpu0", -EINVAL }, { nullptr, -EINVAL },
	};
	for (const auto &c : cases)
		EXPECT_EQ(apic_extnmi_of(c.arg), c.mode) << (c.arg ? c.arg : "(none)");
}

// Five CPUs: 0 and 1 with physical IDs 0x10 and 0x11 (cluster 1), 2 with 0x23 (cluster 2), 3 with
// 0x24 (cluster 2), 4 with 0x30 (cluster 3).
struct ClusterFixture : ::testing::Test {
	static constexpr u32 phys[5] = { 0x10, 0x11, 0x23, 0x24, 0x30 };
	struct cpumask clusters[4] = {};
	const struct cpumask *of[5] = {};
	std::vector<u32> sent;
	unsigned int saved_nr_cpu_ids = 0;

	void SetUp() override
	{
		saved_nr_cpu_ids = nr_cpu_ids;
		nr_cpu_ids = 8;
		for (unsigned int c = 0; c < 5; c++) {
			cpumask_set_cpu(c, &clusters[phys[c] >> 4]);
			of[c] = &clusters[phys[c] >> 4];
		}
	}
	void TearDown() override { nr_cpu_ids = saved_nr_cpu_ids; }

	void send(std::initializer_list<unsigned int> cpus)
	{
		struct cpumask pending = {};
		for (unsigned int c : cpus)
			cpumask_set_cpu(c, &pending);
		sent.clear();
		x2apic_send_to_clusters(
			&pending, [this](unsigned int c) { return c < 5 ? of[c] : nullptr; },
			[](unsigned int c) { return x2apic_cluster_logical_id(phys[c]); },
			[this](u32 dest) { sent.push_back(dest); });
		EXPECT_TRUE(cpumask_empty(&pending)) << "every pending CPU is served";
	}
};

TEST_F(ClusterFixture, OneLogicalIpiPerClusterTouched)
{
	// IDs 0x10, 0x11 and 0x23: two IPIs, 0x10003 and 0x20008.
	send({ 0, 1, 2 });
	EXPECT_EQ(sent, (std::vector<u32>{ 0x10003, 0x20008 }));

	// Only the pending CPUs of a cluster are named, never the rest of it.
	send({ 3 });
	EXPECT_EQ(sent, (std::vector<u32>{ 0x20010 }));

	send({ 0, 1, 2, 3, 4 });
	EXPECT_EQ(sent, (std::vector<u32>{ 0x10003, 0x20018, 0x30001 }));

	send({});
	EXPECT_TRUE(sent.empty());
}

TEST(TscDeadlineErrata, MinimumMicrocodeByModelAndStepping)
{
	struct Case {
		u8 model, stepping;
		bool listed;
		u32 rev;
	} cases[] = {
		{ 0x3F, 2, true, 0x3a },	{ 0x3F, 4, true, 0x0f },	 { 0x3F, 3, false, 0 },
		{ 0x4F, 0, true, 0x0b000020 }, { 0x4F, 15, true, 0x0b000020 }, { 0x56, 5, true, 0x0e000003 },
		{ 0x56, 6, false, 0 },	       { 0x55, 4, true, 0x02000014 },	 { 0x55, 9, true, 0 },
		{ 0x9E, 7, true, 0x52 },       { 0x8F, 0, false, 0 },
	};
	for (const auto &c : cases) {
		u32 rev = 0xdead;
		EXPECT_EQ(tsc_deadline_min_microcode(c.model, c.stepping, &rev), c.listed)
			<< std::hex << (int)c.model << " stepping " << (int)c.stepping;
		if (c.listed) {
			EXPECT_EQ(rev, c.rev) << std::hex << (int)c.model << " stepping " << (int)c.stepping;
		}
	}
}
