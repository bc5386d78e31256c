// Which capabilities depend on which: clearing one clears everything built on it, and features
// whose CPUID leaf is missing are dropped.
#include <zorvo/bug.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>
#include "cpu.h"

struct cpuid_dep {
	unsigned int feature;
	unsigned int depends;
};

/* Clearing "depends" clears "feature". */
static const struct cpuid_dep cpuid_dep_table[] = {
	{ X86_FEATURE_FXSR, X86_FEATURE_FPU },
	{ X86_FEATURE_XSAVEOPT, X86_FEATURE_XSAVE },
	{ X86_FEATURE_XSAVEC, X86_FEATURE_XSAVE },
	{ X86_FEATURE_XSAVES, X86_FEATURE_XSAVE },
	{ X86_FEATURE_AVX, X86_FEATURE_XSAVE },
	{ X86_FEATURE_PKU, X86_FEATURE_XSAVE },
	{ X86_FEATURE_MPX, X86_FEATURE_XSAVE },
	{ X86_FEATURE_XGETBV1, X86_FEATURE_XSAVE },
	{ X86_FEATURE_CMOV, X86_FEATURE_FXSR },
	{ X86_FEATURE_MMX, X86_FEATURE_FXSR },
	{ X86_FEATURE_MMXEXT, X86_FEATURE_MMX },
	{ X86_FEATURE_FXSR_OPT, X86_FEATURE_FXSR },
	{ X86_FEATURE_XSAVE, X86_FEATURE_FXSR },
	{ X86_FEATURE_SSE, X86_FEATURE_FXSR },
	{ X86_FEATURE_SSE2, X86_FEATURE_SSE },
	{ X86_FEATURE_PNI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_PNI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SSE4_1, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SSE4_2, X86_FEATURE_SSE2 },
	{ X86_FEATURE_PCLMULQDQ, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SSSE3, X86_FEATURE_SSE2 },
	{ X86_FEATURE_F16C, X86_FEATURE_SSE2 },
	{ X86_FEATURE_AES, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SHA_NI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_GFNI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_FMA, X86_FEATURE_AVX },
	{ X86_FEATURE_VAES, X86_FEATURE_AVX },
	{ X86_FEATURE_VPCLMULQDQ, X86_FEATURE_AVX },
	{ X86_FEATURE_AVX2, X86_FEATURE_AVX },
	{ X86_FEATURE_AVX512F, X86_FEATURE_AVX },
	{ X86_FEATURE_AVX512IFMA, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512PF, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512ER, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512CD, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512DQ, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512BW, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512VL, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512VBMI, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_4VNNIW, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_4FMAPS, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_VPOPCNTDQ, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_VBMI2, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_VNNI, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_BITALG, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_VP2INTERSECT, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_BF16, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_FP16, X86_FEATURE_AVX512BW },
	{ X86_FEATURE_ENQCMD, X86_FEATURE_XSAVES },
	{ X86_FEATURE_XFD, X86_FEATURE_XSAVES },
	{ X86_FEATURE_XFD, X86_FEATURE_XGETBV1 },
	{ X86_FEATURE_AMX_TILE, X86_FEATURE_XFD },
	{ X86_FEATURE_SHSTK, X86_FEATURE_XSAVES },
	{ X86_FEATURE_CQM_OCCUP_LLC, X86_FEATURE_CQM_LLC },
	{ X86_FEATURE_CQM_MBM_TOTAL, X86_FEATURE_CQM_LLC },
	{ X86_FEATURE_CQM_MBM_LOCAL, X86_FEATURE_CQM_LLC },
	{ X86_FEATURE_BMEC, X86_FEATURE_CQM_MBM_TOTAL },
	{ X86_FEATURE_BMEC, X86_FEATURE_CQM_MBM_LOCAL },
	{ X86_FEATURE_MBA_ALT, X86_FEATURE_MBA },
	{ X86_FEATURE_SGX_LC, X86_FEATURE_SGX },
	{ X86_FEATURE_SGX1, X86_FEATURE_SGX },
	{ X86_FEATURE_SGX2, X86_FEATURE_SGX1 },
	{ X86_FEATURE_SGX_EDECCSSA, X86_FEATURE_SGX1 },
	{ X86_FEATURE_FRED, X86_FEATURE_LKGS },
	{},
};

static void clear_feature(struct cpuinfo_x86 *c, unsigned int feature)
{
	if (c) {
		__cap_clear(c->x86_capability, feature);
	} else {
		__cap_clear(boot_cpu_data.x86_capability, feature);
		__cap_set(forced_clear_caps, feature);
	}
}

/* Without a record: clear on the boot CPU and on every later probe of every CPU. */
extern "C" void do_clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int feature)
{
	u32 disabled[NR_CAP_WORDS] = {};
	bool changed;

	if (WARN_ON(feature >= NR_CAP_BITS))
		return;
	/* Code patched for the old value would not follow the change. */
	WARN_ON(boot_cpu_has(feature) && alternatives_applied);

	clear_feature(c, feature);
	__cap_set(disabled, feature);
	do {
		changed = false;
		for (const struct cpuid_dep *d = cpuid_dep_table; d->feature; d++) {
			if (!__cap_test(disabled, d->depends) || __cap_test(disabled, d->feature))
				continue;
			__cap_set(disabled, d->feature);
			clear_feature(c, d->feature);
			changed = true;
		}
	} while (changed);
}

extern "C" void clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int feature)
{
	do_clear_cpu_cap(c, feature);
}

extern "C" void setup_clear_cpu_cap(unsigned int feature)
{
	do_clear_cpu_cap(nullptr, feature);
}

/* Features that need a CPUID leaf to be usable. */
struct cpuid_level_dep {
	unsigned int feature;
	u32 level;
};

static const struct cpuid_level_dep cpuid_level_deps[] = {
	{ X86_FEATURE_MONITOR, 0x00000005 },
	{ X86_FEATURE_DCA, 0x00000009 },
	{ X86_FEATURE_XSAVE, 0x0000000d },
	{},
};

extern "C" void filter_cpuid_features(struct cpuinfo_x86 *c, bool warn)
{
	for (const struct cpuid_level_dep *df = cpuid_level_deps; df->feature; df++) {
		if (!cpu_has(c, df->feature))
			continue;
		/* Extended leaves (0x8000xxxx) are measured against the extended maximum. */
		bool missing = (s32)df->level < 0 ? df->level > c->extended_cpuid_level
		                                   : (s32)df->level > c->cpuid_level;
		if (!missing)
			continue;
		clear_cpu_cap(c, df->feature);
		if (warn)
			pr_warn("CPU: CPU feature %s disabled, no CPUID level 0x%x\n", x86_cap_names[df->feature],
			        df->level);
	}
}
