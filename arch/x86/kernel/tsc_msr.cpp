// The processor and TSC frequency of Intel models whose bus clock is only known through
// model-specific registers: the ratio from one MSR, the bus clock from a per-model table.
#include <zorvo/init.h>
#include <zorvo/jiffies.h>
#include <zorvo/printk.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/tsc.h>

#define MD(m, d) {m, d}

// The 100 MHz reference the multiplier/divider pairs scale, in kHz.
#define TSC_REF_KHZ 100000U

struct freq_model {
	u8 model;
	struct freq_desc desc;
};

static const struct freq_model freq_models[] = {
	{0x27, {false, {}, {0, 0, 0, 0, 0, 99840, 0, 83200}, 0x07}},
	{0x35, {false, {}, {0, 133200, 0, 0, 0, 99840, 0, 83200}, 0x07}},
	{0x37, {true, {MD(5, 6), MD(1, 1), MD(4, 3), MD(7, 6), MD(4, 5)}, {}, 0x07}},
	{0x4a, {true, {MD(0, 0), MD(1, 1), MD(4, 3)}, {}, 0x07}},
	{0x4c,
	 {true,
	  {MD(5, 6), MD(1, 1), MD(4, 3), MD(7, 6), MD(4, 5), MD(14, 15), MD(9, 10), MD(8, 9), MD(7, 8)},
	  {},
	  0x0f}},
	{0x5a, {true, {MD(5, 6), MD(1, 1), MD(4, 3), MD(1, 1)}, {}, 0x0f}},
	{0x75,
	 {true,
	  {},
	  {78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000,
	   78000, 78000, 78000},
	  0x0f}},
};

static const struct freq_desc *freq_desc_for_cpu(void)
{
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL || boot_cpu_data.x86 != 6)
		return NULL;
	for (const auto &m : freq_models)
		if (m.model == boot_cpu_data.x86_model)
			return &m.desc;
	return NULL;
}

// Halves rounded up, as the bus clocks the table describes are quoted.
static u32 div_round_closest(u64 a, u32 b)
{
	return (u32)((a + b / 2) / b);
}

extern "C" unsigned long cpu_khz_from_msr(void)
{
	const struct freq_desc *freq_desc = freq_desc_for_cpu();
	if (!freq_desc)
		return 0;

	u32 ratio;
	u64 v;
	if (freq_desc->use_msr_plat) {
		rdmsrl(MSR_PLATFORM_INFO_TSC, v);
		ratio = (u32)(v >> 8) & 0xff;
	} else {
		rdmsrl(MSR_IA32_PERF_STATUS_TSC, v);
		ratio = (u32)(v >> 40) & 0x1f;
	}

	rdmsrl(MSR_FSB_FREQ, v);
	u32 index = (u32)v & freq_desc->mask;
	const struct muldiv *md = &freq_desc->muldiv[index];

	u32 freq, res;
	if (md->divider) {
		u32 ref = TSC_REF_KHZ * md->multiplier;
		freq = div_round_closest(ref, md->divider);
		res = div_round_closest((u64)ref * ratio, md->divider);
	} else {
		freq = freq_desc->freqs[index];
		res = freq * ratio;
	}

	if (freq == 0)
		pr_err("Error MSR_FSB_FREQ index %d is unknown\n", index);

	lapic_timer_period = (freq * 1000) / HZ;

	// The frequency comes from the processor itself, so it needs no refinement, and the TSC on
	// these parts keeps running through every state.
	setup_force_cpu_cap(X86_FEATURE_TSC_KNOWN_FREQ);
	setup_force_cpu_cap(X86_FEATURE_TSC_RELIABLE);

	return res;
}
