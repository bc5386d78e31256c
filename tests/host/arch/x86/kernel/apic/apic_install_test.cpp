// Installing an APIC driver: the call slots follow the installed driver, a hypervisor's overrides
// replace the driver's members, the x2APIC ID limit reaches drivers that take it; and the MSR
// form of register access skips the registers that do not exist in x2APIC mode.
#include <gtest/gtest.h>
#include <asm/apic.h>
#include <zorvo/cpumask.h>
#include <zorvo/percpu.h>
#include "fake_cpu.h"
#include "fake_percpu.h"

// The drivers' own file is not linked here: the test supplies the current-driver pointer.
struct apic *apic;

namespace {
int eoi_calls, override_eoi_calls;
u32 last_write_reg, last_write_val;

void drv_eoi() { eoi_calls++; }
void override_eoi() { override_eoi_calls++; }
void drv_write(u32 reg, u32 v) { last_write_reg = reg, last_write_val = v; }
u32 drv_read(u32 reg) { return reg + 1; }

struct apic make_driver(const char *name, bool x2apic_limit)
{
	struct apic d = {};
	d.eoi = drv_eoi;
	d.write = drv_write;
	d.read = drv_read;
	d.x2apic_set_max_apicid = x2apic_limit;
	d.max_apic_id = 0xfe;
	d.name = name;
	return d;
}
} // namespace

TEST(ApicInstall, SlotsFollowTheDriverAndOverridesApply)
{
	static struct apic first = make_driver("first", false), second = make_driver("second", true);
	apic = &first;
	apic_setup_apic_calls();
	// An empty native_eoi is filled from eoi, and the slots call the driver's members.
	EXPECT_EQ(first.native_eoi, drv_eoi);
	eoi_calls = 0;
	apic_eoi();
	apic_native_eoi();
	EXPECT_EQ(eoi_calls, 2);
	EXPECT_EQ(apic_read(0x30), 0x31u);
	apic_write(0x80, 0x10);
	EXPECT_EQ(last_write_reg, 0x80u);
	EXPECT_EQ(last_write_val, 0x10u);

	// A hypervisor's EOI replaces the next driver's, and its native EOI is the driver's own.
	__x86_apic_override.eoi = override_eoi;
	x2apic_set_max_apicid(0x7fff);
	apic_install_driver(&second);
	EXPECT_EQ(apic, &second);
	EXPECT_EQ(second.max_apic_id, 0x7fffu) << "a driver with the flag takes the x2APIC limit";
	EXPECT_EQ(first.max_apic_id, 0xfeu);
	eoi_calls = override_eoi_calls = 0;
	apic_eoi();
	apic_native_eoi();
	EXPECT_EQ(override_eoi_calls, 1);
	EXPECT_EQ(eoi_calls, 1);

	// Installing the current driver again changes nothing.
	second.eoi = drv_eoi;
	apic_install_driver(&second);
	EXPECT_EQ(__SCT__apic_call_eoi, override_eoi);
	__x86_apic_override.eoi = nullptr;
}

TEST(ApicMsrAccess, AbsentAndReadOnlyRegistersAreSkipped)
{
	fake_cpu_reset();
	// Every x2APIC register this test touches exists; values mark which one was read.
	for (u32 reg = 0x20; reg <= 0x3f0; reg += 0x10)
		fake_cpu_set_msr(APIC_REG_TO_MSR(reg), 0xa0000000u | reg);

	EXPECT_EQ(native_apic_msr_read(APIC_DFR), 0xffffffffu);
	EXPECT_EQ(native_apic_msr_read(APIC_LVR), 0xa0000030u);
	EXPECT_EQ(native_apic_msr_read(APIC_TASKPRI), 0xa0000080u);

	struct {
		u32 reg;
		bool written;
	} cases[] = {
		{ APIC_ID, false }, { APIC_LVR, false }, { APIC_LDR, false }, { APIC_DFR, false },
		{ APIC_TASKPRI, true }, { APIC_SPIV, true }, { APIC_TMICT, true }, { APIC_SELF_IPI, true },
	};
	for (const auto &c : cases) {
		native_apic_msr_write(c.reg, 0x1234);
		u64 v;
		ASSERT_TRUE(fake_cpu_get_msr(APIC_REG_TO_MSR(c.reg), &v));
		EXPECT_EQ(v == 0x1234, c.written) << std::hex << c.reg;
	}

	// EOI writes 0 to MSR 0x80b; the ICR is one 64-bit MSR with the destination on top.
	fake_cpu_set_msr(X2APIC_EOI_MSR, 5);
	native_apic_msr_eoi();
	u64 v;
	ASSERT_TRUE(fake_cpu_get_msr(X2APIC_EOI_MSR, &v));
	EXPECT_EQ(v, 0u);
	native_x2apic_icr_write(0x4fd, 0x23);
	EXPECT_EQ(native_x2apic_icr_read(), 0x23000004fdULL);
}

TEST(ApicDestinations, PresentCpusOnly)
{
	fake_percpu_setup(2);
	nr_cpu_ids = 2;
	set_cpu_present(0, true);
	set_cpu_present(1, false);
	per_cpu(x86_cpu_to_apicid, 0) = 7;
	per_cpu(x86_cpu_to_apicid, 1) = 9;
	EXPECT_EQ(default_cpu_present_to_apicid(0), 7u);
	EXPECT_EQ(apic_default_calc_apicid(1), 9u);
	EXPECT_EQ(default_cpu_present_to_apicid(1), BAD_APICID) << "CPU 1 is not present";
	EXPECT_EQ(default_cpu_present_to_apicid(-1), BAD_APICID);
	EXPECT_EQ(default_cpu_present_to_apicid(NR_CPUS + 5), BAD_APICID);
	EXPECT_EQ(apic_flat_calc_apicid(3), 8u);
	nr_cpu_ids = 1;
	fake_percpu_reset();
}
