// Capabilities reported in CPUID leaves that have no feature word of their own: each is read
// from its leaf and placed into a synthetic word.
#include "cpu.h"

struct cpuid_bit {
	u16 feature;
	u8 reg; /* enum cpuid_regs_idx */
	u8 bit;
	u32 level;
	u32 sub_leaf;
};

static const struct cpuid_bit cpuid_scatter_table[] = {
	{ X86_FEATURE_APERFMPERF, CPUID_ECX, 0, 0x00000006, 0 },
	{ X86_FEATURE_EPB, CPUID_ECX, 3, 0x00000006, 0 },
	{ X86_FEATURE_INTEL_PPIN, CPUID_EBX, 0, 0x00000007, 1 },
	{ X86_FEATURE_RRSBA_CTRL, CPUID_EDX, 2, 0x00000007, 2 },
	{ X86_FEATURE_BHI_CTRL, CPUID_EDX, 4, 0x00000007, 2 },
	{ X86_FEATURE_CQM_LLC, CPUID_EDX, 1, 0x0000000f, 0 },
	{ X86_FEATURE_CQM_OCCUP_LLC, CPUID_EDX, 0, 0x0000000f, 1 },
	{ X86_FEATURE_CQM_MBM_TOTAL, CPUID_EDX, 1, 0x0000000f, 1 },
	{ X86_FEATURE_CQM_MBM_LOCAL, CPUID_EDX, 2, 0x0000000f, 1 },
	{ X86_FEATURE_CAT_L3, CPUID_EBX, 1, 0x00000010, 0 },
	{ X86_FEATURE_CAT_L2, CPUID_EBX, 2, 0x00000010, 0 },
	{ X86_FEATURE_CDP_L3, CPUID_ECX, 2, 0x00000010, 1 },
	{ X86_FEATURE_CDP_L2, CPUID_ECX, 2, 0x00000010, 2 },
	{ X86_FEATURE_MBA, CPUID_EBX, 3, 0x00000010, 0 },
	{ X86_FEATURE_MBA_ALT, CPUID_ECX, 0, 0x00000010, 3 },
	{ X86_FEATURE_SGX1, CPUID_EAX, 0, 0x00000012, 0 },
	{ X86_FEATURE_SGX2, CPUID_EAX, 1, 0x00000012, 0 },
	{ X86_FEATURE_SGX_EDECCSSA, CPUID_EAX, 11, 0x00000012, 0 },
	{ X86_FEATURE_HW_PSTATE, CPUID_EDX, 7, 0x80000007, 0 },
	{ X86_FEATURE_CPB, CPUID_EDX, 9, 0x80000007, 0 },
	{ X86_FEATURE_PROC_FEEDBACK, CPUID_EDX, 11, 0x80000007, 0 },
	{ X86_FEATURE_AMD_PWR_EDX15, CPUID_EDX, 15, 0x80000007, 0 },
	{ X86_FEATURE_MBA, CPUID_EBX, 6, 0x80000008, 0 },
	{ X86_FEATURE_MEM_ENC_BIT, CPUID_EBX, 31, 0x8000001f, 0 },
	{ X86_FEATURE_SMBA, CPUID_EBX, 2, 0x80000020, 0 },
	{ X86_FEATURE_BMEC, CPUID_EBX, 3, 0x80000020, 0 },
	{ X86_FEATURE_TSA_SQ_NO, CPUID_ECX, 1, 0x80000021, 0 },
	{ X86_FEATURE_TSA_L1_NO, CPUID_ECX, 2, 0x80000021, 0 },
	{ X86_FEATURE_PERFMON_V2, CPUID_EAX, 0, 0x80000022, 0 },
	{ X86_FEATURE_AMD_LBR_V2, CPUID_EAX, 1, 0x80000022, 0 },
	{ X86_FEATURE_AMD_LBR_PMC_FREEZE, CPUID_EAX, 2, 0x80000022, 0 },
	{},
};

extern "C" void init_scattered_cpuid_features(struct cpuinfo_x86 *c)
{
	for (const struct cpuid_bit *cb = cpuid_scatter_table; cb->feature; cb++) {
		/* The highest leaf of the range (standard, extended, ...) the row's leaf belongs to. */
		u32 max_level = cpuid_reg(cb->level & 0xffff0000, CPUID_EAX);
		if (max_level < cb->level || max_level > (cb->level | 0xffff))
			continue;
		u32 regs[4];
		cpuid_count(cb->level, cb->sub_leaf, &regs[CPUID_EAX], &regs[CPUID_EBX], &regs[CPUID_ECX],
		            &regs[CPUID_EDX]);
		if (regs[cb->reg] & (1U << cb->bit))
			set_cpu_cap(c, cb->feature);
	}
}
