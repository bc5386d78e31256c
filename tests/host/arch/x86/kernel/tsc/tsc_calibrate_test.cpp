// The TSC frequency at boot: CPUID and MSR sources on a fake processor, the quick PIT calibration
// against a simulated PIT, and the slow calibration's choice between the PIT and its reference.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zorvo/i8253.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/i8259.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>
#include "fake_cpu.h"
#include "ioport.h"
#include "printk_capture.h"
#include "tsc_test_env.h"

namespace {

void reset_processor(u8 vendor, u8 family, u8 model, int cpuid_level)
{
	fake_cpu_reset();
	memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
	boot_cpu_data.x86_vendor = vendor;
	boot_cpu_data.x86 = family;
	boot_cpu_data.x86_model = model;
	boot_cpu_data.cpuid_level = cpuid_level;
	lapic_timer_period = 0;
	zorvo_host_log.clear();
}

TEST(TscReference, FrequencyFromHpetAndPmTimerSpans)
{
	struct Case {
		const char *what;
		u64 deltatsc, ref1, ref2;
		bool hpet;
		u32 period_fs;
		unsigned long khz;
	} cases[] = {
		// 10 ms of a 14.318 MHz HPET (69,841,279 fs) against 20,000,000 cycles: 2 GHz.
		{"hpet", 20000000, 1000, 1000 + 143182, true, 69841279, 2000001},
		{"hpet across the 32-bit wrap", 20000000, 0xffffffffu - 100000, 143182 - 100001, true, 69841279,
		 2000001},
		// 35,795 PM ticks are 9,999,874 ns.
		{"pm timer", 30000000, 500, 500 + 35795, false, 0, 3000037},
		{"pm timer across the 24-bit wrap", 30000000, 0xffffff - 795, 35000 - 1, false, 0, 3000037},
		{"no pm timer (both reads 0)", 30000000, 0, 0, false, 0, ~0UL},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		unsigned long khz = tsc_calc_ref_khz(c.deltatsc, c.ref1, c.ref2, c.hpet, c.period_fs);
		if (c.khz == ~0UL)
			EXPECT_EQ(khz, ~0UL);
		else
			EXPECT_NEAR((double)khz, (double)c.khz, c.khz * 1e-5);
	}
}

// A scripted slow calibration: one entry per pass, each with the PIT's answer and the two
// bracketing reference reads.
struct Pass {
	unsigned long pit_khz;
	u64 tsc1, ref1, tsc2, ref2;
};

struct Script {
	std::vector<Pass> passes;
	size_t read = 0;
	std::vector<u32> latches;
	std::vector<unsigned long> ms;
	std::vector<int> loopmins;
};
Script *script;

unsigned long scripted_pit(u32 latch, unsigned long ms, int loopmin)
{
	script->latches.push_back(latch);
	script->ms.push_back(ms);
	script->loopmins.push_back(loopmin);
	return script->passes[script->latches.size() - 1].pit_khz;
}

u64 scripted_refs(u64 *ref, bool)
{
	const Pass &p = script->passes[script->read / 2];
	bool first = (script->read++ % 2) == 0;
	*ref = first ? p.ref1 : p.ref2;
	return first ? p.tsc1 : p.tsc2;
}

u32 hpet_period_100ns(void)
{
	return 100000000; // 10 MHz, the slowest period accepted
}

const struct tsc_cal_ops scripted_ops = {scripted_pit, scripted_refs, hpet_period_100ns};

// A pass whose HPET span says `ref_khz`: 10 ms of HPET ticks at 100 ns each.
Pass hpet_pass(unsigned long pit_khz, unsigned long ref_khz)
{
	return {pit_khz, 1000, 5000, 1000 + ref_khz * 10, 5000 + 100000};
}

const unsigned long NONE = ~0UL;

TEST(TscSlowCalibration, ChoosesBetweenPitAndReference)
{
	struct Case {
		const char *what;
		bool hpet;
		std::vector<Pass> passes;
		unsigned long want;
		const char *log;
		size_t passes_run;
	} cases[] = {
		{"PIT at 91% of the HPET: the HPET value, first pass",
		 true, {hpet_pass(910000, 1000000)}, 1000000, "PIT calibration matches HPET. 1 loops", 1},
		{"PIT at 89%: three passes, then the PIT value",
		 true, {hpet_pass(890000, 1000000), hpet_pass(890000, 1000000), hpet_pass(890000, 1000000)},
		 890000, "PIT calibration deviates from HPET: 890000 1000000", 3},
		{"the PIT agrees on the second pass",
		 true, {hpet_pass(NONE, 1000000), hpet_pass(1050000, 1000000)}, 1000000,
		 "PIT calibration matches HPET. 2 loops", 2},
		{"no PIT value: the reference alone",
		 true, {hpet_pass(NONE, 2000000), hpet_pass(NONE, 1999000), hpet_pass(NONE, 2001000)}, 1999000,
		 "using HPET reference calibration", 3},
		{"no PIT and no PM timer",
		 false, {{NONE, 1, 0, 2, 0}, {NONE, 1, 0, 2, 0}, {NONE, 1, 0, 2, 0}}, 0,
		 "No reference (HPET/PMTIMER) available", 3},
		{"no PM timer: the PIT alone",
		 false, {{1500000, 1, 0, 2, 0}, {1490000, 1, 0, 2, 0}, {1510000, 1, 0, 2, 0}}, 1490000,
		 "Using PIT calibration value", 3},
		{"every reference read disturbed: the PIT",
		 true, {{1200000, U64_MAX, 1, U64_MAX, 2}, {1200000, U64_MAX, 1, U64_MAX, 2}, {1200000, U64_MAX, 1, U64_MAX, 2}},
		 1200000, "HPET/PMTIMER calibration failed. Using PIT calibration.", 3},
		{"nothing at all from either",
		 true, {{NONE, U64_MAX, 1, U64_MAX, 2}, {NONE, U64_MAX, 1, U64_MAX, 2}, {NONE, U64_MAX, 1, U64_MAX, 2}},
		 0, "HPET/PMTIMER calibration failed\n", 3},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Script s;
		s.passes = c.passes;
		script = &s;
		zorvo_host_log.clear();
		EXPECT_EQ(tsc_calibrate_with(&scripted_ops, c.hpet), c.want);
		EXPECT_NE(zorvo_host_log.find(c.log), std::string::npos) << zorvo_host_log;
		EXPECT_EQ(s.latches.size(), c.passes_run);
	}
}

TEST(TscSlowCalibration, LastPassIsLongerWhenThePitGaveNothing)
{
	Script s;
	s.passes = {hpet_pass(NONE, 1000000), hpet_pass(NONE, 1000000), hpet_pass(NONE, 1000000)};
	script = &s;
	tsc_calibrate_with(&scripted_ops, true);
	ASSERT_EQ(s.latches.size(), 3u);
	EXPECT_EQ(s.latches, (std::vector<u32>{11931, 11931, 59659}));
	EXPECT_EQ(s.ms, (std::vector<unsigned long>{10, 10, 50}));
	EXPECT_EQ(s.loopmins, (std::vector<int>{1000, 1000, 5000}));

	// A PIT value on the first passes keeps the short span.
	Script t;
	t.passes = {hpet_pass(500000, 1000000), hpet_pass(NONE, 1000000), hpet_pass(NONE, 1000000)};
	script = &t;
	tsc_calibrate_with(&scripted_ops, true);
	EXPECT_EQ(t.latches, (std::vector<u32>{11931, 11931, 11931}));
}

TEST(TscCpuid, CrystalLeafGivesTheFrequency)
{
	// 2.4 GHz from a 24 MHz crystal and a ratio of 100/1.
	reset_processor(X86_VENDOR_INTEL, 6, 0x8e, 0x16);
	fake_cpu_set_cpuid(0x15, 0, 1, 100, 24000000, 0);
	EXPECT_EQ(native_calibrate_tsc(), 2400000UL);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_TSC_KNOWN_FREQ));
	EXPECT_EQ(lapic_timer_period, 240000u);

	// Model 0x5f reports no crystal: 25 MHz, and the APIC timer period follows.
	reset_processor(X86_VENDOR_INTEL, 6, 0x5f, 0x15);
	fake_cpu_set_cpuid(0x15, 0, 2, 168, 0, 0);
	EXPECT_EQ(native_calibrate_tsc(), 25000UL * 168 / 2);
	EXPECT_EQ(lapic_timer_period, 250000u);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_TSC_KNOWN_FREQ));

	// No crystal but leaf 0x16: the crystal from the base frequency, without "known frequency".
	reset_processor(X86_VENDOR_INTEL, 6, 0x9e, 0x16);
	fake_cpu_set_cpuid(0x15, 0, 2, 200, 0, 0);
	fake_cpu_set_cpuid(0x16, 0, 3000, 0, 0, 0);
	EXPECT_EQ(native_calibrate_tsc(), 3000000UL);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_TSC_KNOWN_FREQ));

	// A zero ratio term, another vendor, or too low a highest leaf: nothing.
	reset_processor(X86_VENDOR_INTEL, 6, 0x8e, 0x16);
	fake_cpu_set_cpuid(0x15, 0, 0, 100, 24000000, 0);
	EXPECT_EQ(native_calibrate_tsc(), 0UL);
	reset_processor(X86_VENDOR_AMD, 0x17, 1, 0x16);
	fake_cpu_set_cpuid(0x15, 0, 1, 100, 24000000, 0);
	EXPECT_EQ(native_calibrate_tsc(), 0UL);
	reset_processor(X86_VENDOR_INTEL, 6, 0x8e, 0x14);
	fake_cpu_set_cpuid(0x15, 0, 1, 100, 24000000, 0);
	EXPECT_EQ(native_calibrate_tsc(), 0UL);
}

TEST(TscMsr, ModelTableGivesBusClockAndRatio)
{
	struct Case {
		const char *what;
		u8 model;
		u64 ratio_msr; // PLATFORM_INFO or PERF_STATUS, whichever the model uses
		bool plat;
		u64 fsb;
		unsigned long khz;
		unsigned int apic_period; // bus kHz * 1000 / HZ
	} cases[] = {
		{"0x37 index 0: 5/6 of 100 MHz, rounded", 0x37, 20 << 8, true, 0, 1666667, 833330},
		{"0x37 index 3: 7/6", 0x37, 10 << 8, true, 3, 1166667, 1166670},
		{"0x27 index 7 from PERF_STATUS", 0x27, 12ULL << 40, false, 7, 83200 * 12, 832000},
		{"0x35 index 1", 0x35, 8ULL << 40, false, 1, 133200 * 8, 1332000},
		{"0x4c index 8: 7/8, mask 0xf", 0x4c, 16 << 8, true, 0x18, 1400000, 875000},
		{"0x75: 78 MHz at every index", 0x75, 20 << 8, true, 0xb, 1560000, 780000},
		{"0x4a index 0 is unknown", 0x4a, 20 << 8, true, 0, 0, 0},
		{"not in the table", 0x3c, 20 << 8, true, 0, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset_processor(X86_VENDOR_INTEL, 6, c.model, 0xd);
		fake_cpu_set_msr(c.plat ? 0xce : 0x198, c.ratio_msr);
		fake_cpu_set_msr(0xcd, c.fsb);
		EXPECT_EQ(cpu_khz_from_msr(), c.khz);
		EXPECT_EQ(lapic_timer_period, c.apic_period);
		bool in_table = c.model != 0x3c;
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_TSC_KNOWN_FREQ), in_table);
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_TSC_RELIABLE), in_table);
		EXPECT_EQ(zorvo_host_log.find("Error MSR_FSB_FREQ index 0 is unknown") != std::string::npos,
		          c.model == 0x4a);
	}
}

// PIT channel 2 counting down from 0xffff at 1.193182 MHz, its time taken from the host's TSC as
// if that ran at `tsc_hz`; port reads give the low byte, then the high byte.
struct SimulatedPit {
	struct host_ioport_model model;
	double tsc_hz;
	u64 start = 0;
	bool high_next = false;
	int writes = 0;
	u16 latched = 0;
};

u32 pit_in(struct host_ioport_model *m, u16 port, int)
{
	auto *p = reinterpret_cast<SimulatedPit *>(m);
	if (port == PIT_PORT_B)
		return 0;
	if (port != PIT_CH2)
		return 0xff;
	if (!p->high_next) {
		double ticks = (double)(rdtsc() - p->start) * PIT_TICK_RATE / p->tsc_hz;
		p->latched = (u16)(0xffff - (u64)ticks);
	}
	u8 v = p->high_next ? (u8)(p->latched >> 8) : (u8)p->latched;
	p->high_next = !p->high_next;
	return v;
}

void pit_out(struct host_ioport_model *m, u16 port, u32, int)
{
	auto *p = reinterpret_cast<SimulatedPit *>(m);
	if (port == PIT_CH2 && ++p->writes == 2)
		p->start = rdtsc();
}

TEST(TscQuickPit, MeasuresTheSimulatedTscRate)
{
	// A processor with no CPUID or MSR frequency: the PIT decides. The simulated PIT runs on the
	// host's real time, so a busy host may stall a read long enough to lose an edge; the
	// calibration must then give up rather than report a wrong value. So every value it reports
	// is checked, and one of the attempts must succeed.
	reset_processor(X86_VENDOR_AMD, 0x17, 1, 0xd);
	test_pic.nr_legacy_irqs = 16;
	int reported = 0;
	for (int attempt = 0; attempt < 50 && reported < 3; attempt++) {
		zorvo_host_log.clear();
		SimulatedPit pit{{pit_in, pit_out}, 8e9};
		host_ioport_set_model(&pit.model);
		unsigned long khz = native_calibrate_cpu_early();
		host_ioport_set_model(nullptr);
		if (!khz)
			continue;
		reported++;
		// The calibration stops once its edge uncertainty is below about 500 ppm.
		EXPECT_NEAR((double)khz, 8000000.0, 8000000.0 * 0.0006);
		EXPECT_NE(zorvo_host_log.find("Fast TSC calibration using PIT"), std::string::npos);
	}
	EXPECT_GT(reported, 0);
}

TEST(TscQuickPit, NotTriedWithoutLegacyPic)
{
	reset_processor(X86_VENDOR_AMD, 0x17, 1, 0xd);
	test_pic.nr_legacy_irqs = 0;
	SimulatedPit pit{{pit_in, pit_out}, 2.5e9};
	host_ioport_set_model(&pit.model);
	EXPECT_EQ(native_calibrate_cpu_early(), 0UL);
	host_ioport_set_model(nullptr);
	EXPECT_EQ(pit.writes, 0);
}

TEST(TscQuickPit, StuckCounterFails)
{
	// A PIT that never counts: the first high byte never changes within the read limit.
	reset_processor(X86_VENDOR_AMD, 0x17, 1, 0xd);
	test_pic.nr_legacy_irqs = 16;
	SimulatedPit pit{{pit_in, pit_out}, 1e18};
	host_ioport_set_model(&pit.model);
	EXPECT_EQ(native_calibrate_cpu_early(), 0UL);
	host_ioport_set_model(nullptr);
	EXPECT_NE(zorvo_host_log.find("Fast TSC calibration failed"), std::string::npos);
}

} // namespace
