// Which speculative-execution weaknesses the boot processor has: two model tables (what a model
// is known to be free of, and what it is known to suffer from), the architectural-capabilities
// MSR and a few capability bits turn into the bug flags the mitigations start from.
#include <asm/cpu_device_id.h>
#include "cpu.h"

/* What a row of cpu_vuln_exempt_table clears a model of. */
#define NO_SPECULATION (1UL << 0)
#define NO_MELTDOWN (1UL << 1)
#define NO_SSB (1UL << 2)
#define NO_L1TF (1UL << 3)
#define NO_MDS (1UL << 4)
#define MSBDS_ONLY (1UL << 5)
#define NO_SWAPGS (1UL << 6)
#define NO_ITLB_MULTIHIT (1UL << 7)
#define NO_SPECTRE_V2 (1UL << 8)
#define NO_MMIO (1UL << 9)
#define NO_EIBRS_PBRSB (1UL << 10)
#define NO_BHI (1UL << 11)

/* What a row of cpu_vuln_affected_table declares a model affected by. */
#define SRBDS (1UL << 0)
#define MMIO (1UL << 1)
#define MMIO_SBDS (1UL << 2)
#define RETBLEED (1UL << 3)
#define SMT_RSB (1UL << 4)
#define SRSO (1UL << 5)
#define GDS (1UL << 6)
#define RFDS (1UL << 7)
#define ITS (1UL << 8)
#define ITS_NATIVE_ONLY (1UL << 9)
#define TSA (1UL << 10)
#define VMSCAPE (1UL << 11)

/* Bits of the architectural-capabilities MSR. */
#define ARCH_CAP_RDCL_NO (1ULL << 0)
#define ARCH_CAP_IBRS_ALL (1ULL << 1)
#define ARCH_CAP_RSBA (1ULL << 2)
#define ARCH_CAP_SSB_NO (1ULL << 4)
#define ARCH_CAP_MDS_NO (1ULL << 5)
#define ARCH_CAP_PSCHANGE_MC_NO (1ULL << 6)
#define ARCH_CAP_TSX_CTRL_MSR (1ULL << 7)
#define ARCH_CAP_TAA_NO (1ULL << 8)
#define ARCH_CAP_FBSDP_NO (1ULL << 13)
#define ARCH_CAP_PSDP_NO (1ULL << 14)
#define ARCH_CAP_SBDR_SSDP_NO (1ULL << 15)
#define ARCH_CAP_PBRSB_NO (1ULL << 24)
#define ARCH_CAP_GDS_NO (1ULL << 26)
#define ARCH_CAP_RFDS_NO (1ULL << 27)
#define ARCH_CAP_RFDS_CLEAR (1ULL << 28)
#define ARCH_CAP_ITS_NO (1ULL << 62)

#define INTEL6(model, data) X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, model, data)
#define INTEL6_STEPS(model, steps, data) X86_MATCH_VENDOR_FAM_MODEL_STEPS(X86_VENDOR_INTEL, 6, model, steps, data)

/* Only the first matching row counts, so the order matters. */
static const struct x86_cpu_id cpu_vuln_exempt_table[] = {
	X86_MATCH_VENDOR_FAM(X86_VENDOR_ANY, 4, NO_SPECULATION),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_CENTAUR, 5, NO_SPECULATION),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_INTEL, 5, NO_SPECULATION),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_NSC, 5, NO_SPECULATION),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_VORTEX, 5, NO_SPECULATION),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_VORTEX, 6, NO_SPECULATION),

	INTEL6(0x8d, NO_MMIO),
	INTEL6(0x8c, NO_MMIO),
	INTEL6(0x97, NO_MMIO),
	INTEL6(0x9a, NO_MMIO),

	INTEL6(0x36, NO_SPECULATION | NO_ITLB_MULTIHIT),
	INTEL6(0x35, NO_SPECULATION | NO_ITLB_MULTIHIT),
	INTEL6(0x27, NO_SPECULATION | NO_ITLB_MULTIHIT),
	INTEL6(0x1c, NO_SPECULATION | NO_ITLB_MULTIHIT),
	INTEL6(0x26, NO_SPECULATION | NO_ITLB_MULTIHIT),

	INTEL6(0x37, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	INTEL6(0x4d, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	INTEL6(0x4a, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	INTEL6(0x4c, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	INTEL6(0x57, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	INTEL6(0x85, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	INTEL6(0x0e, NO_SSB),
	INTEL6(0x5a, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	INTEL6(0x75, NO_SSB | NO_L1TF | NO_SWAPGS | NO_ITLB_MULTIHIT),
	INTEL6(0x5c, NO_MDS | NO_L1TF | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO),
	INTEL6(0x5f, NO_MDS | NO_L1TF | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO),
	INTEL6(0x7a, NO_MDS | NO_L1TF | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_EIBRS_PBRSB),
	INTEL6(0x96, NO_EIBRS_PBRSB),
	INTEL6(0x9c, NO_EIBRS_PBRSB),
	INTEL6(0x86, NO_EIBRS_PBRSB | NO_ITLB_MULTIHIT),

	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x0f, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_BHI),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x10, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_BHI),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x11, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_BHI),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x12, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_BHI),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, X86_FAMILY_ANY, NO_MELTDOWN | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_EIBRS_PBRSB | NO_BHI),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_HYGON, X86_FAMILY_ANY, NO_MELTDOWN | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_EIBRS_PBRSB | NO_BHI),

	X86_MATCH_VENDOR_FAM(X86_VENDOR_CENTAUR, 7, NO_SPECTRE_V2 | NO_SWAPGS | NO_MMIO | NO_BHI),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_ZHAOXIN, 7, NO_SPECTRE_V2 | NO_SWAPGS | NO_MMIO | NO_BHI),
	{},
};

static const struct x86_cpu_id cpu_vuln_affected_table[] = {
	INTEL6(0x2d, VMSCAPE),
	INTEL6(0x2a, VMSCAPE),
	INTEL6(0x3e, VMSCAPE),
	INTEL6(0x3a, SRBDS | VMSCAPE),
	INTEL6(0x3c, SRBDS | VMSCAPE),
	INTEL6(0x45, SRBDS | VMSCAPE),
	INTEL6(0x46, SRBDS | VMSCAPE),
	INTEL6(0x3f, MMIO | VMSCAPE),
	INTEL6(0x56, MMIO | VMSCAPE),
	INTEL6(0x4f, MMIO | VMSCAPE),
	INTEL6(0x47, SRBDS | VMSCAPE),
	INTEL6(0x3d, SRBDS | VMSCAPE),
	INTEL6_STEPS(0x55, X86_STEPPINGS(0x0, 0x5), MMIO | RETBLEED | GDS | VMSCAPE),
	INTEL6(0x55, MMIO | RETBLEED | GDS | ITS | VMSCAPE),
	INTEL6(0x4e, SRBDS | MMIO | RETBLEED | GDS | VMSCAPE),
	INTEL6(0x5e, SRBDS | MMIO | RETBLEED | GDS | VMSCAPE),
	INTEL6_STEPS(0x8e, X86_STEPPINGS(0x0, 0xb), SRBDS | MMIO | RETBLEED | GDS | VMSCAPE),
	INTEL6(0x8e, SRBDS | MMIO | RETBLEED | GDS | ITS | VMSCAPE),
	INTEL6_STEPS(0x9e, X86_STEPPINGS(0x0, 0xc), SRBDS | MMIO | RETBLEED | GDS | VMSCAPE),
	INTEL6(0x9e, SRBDS | MMIO | RETBLEED | GDS | ITS | VMSCAPE),
	INTEL6(0x66, RETBLEED | VMSCAPE),
	INTEL6(0x7e, MMIO | MMIO_SBDS | RETBLEED | GDS | ITS | ITS_NATIVE_ONLY),
	INTEL6(0x6c, MMIO | GDS | ITS | ITS_NATIVE_ONLY),
	INTEL6(0x6a, MMIO | GDS | ITS | ITS_NATIVE_ONLY),
	INTEL6(0xa5, MMIO | MMIO_SBDS | RETBLEED | GDS | ITS | VMSCAPE),
	INTEL6_STEPS(0xa6, X86_STEPPINGS(0x0, 0x0), MMIO | RETBLEED | ITS | VMSCAPE),
	INTEL6(0xa6, MMIO | MMIO_SBDS | RETBLEED | GDS | ITS | VMSCAPE),
	INTEL6(0x8c, GDS | ITS | ITS_NATIVE_ONLY),
	INTEL6(0x8d, GDS | ITS | ITS_NATIVE_ONLY),
	INTEL6(0x8a, MMIO | MMIO_SBDS | RETBLEED),
	INTEL6(0xa7, MMIO | RETBLEED | GDS | ITS | ITS_NATIVE_ONLY),
	INTEL6(0x97, RFDS | VMSCAPE),
	INTEL6(0x9a, RFDS | VMSCAPE),
	INTEL6(0xb7, RFDS | VMSCAPE),
	INTEL6(0xba, RFDS | VMSCAPE),
	INTEL6(0xbf, RFDS | VMSCAPE),
	INTEL6(0xaa, VMSCAPE),
	INTEL6(0xc5, VMSCAPE),
	INTEL6(0xc6, VMSCAPE),
	INTEL6(0xb5, VMSCAPE),
	INTEL6(0xbd, VMSCAPE),
	INTEL6(0x8f, VMSCAPE),
	INTEL6(0xad, VMSCAPE),
	INTEL6(0xcf, VMSCAPE),
	INTEL6(0xbe, RFDS | VMSCAPE),
	INTEL6(0x96, MMIO | MMIO_SBDS | RFDS),
	INTEL6(0x86, MMIO | RFDS),
	INTEL6(0x9c, MMIO | MMIO_SBDS | RFDS),
	INTEL6(0x5c, RFDS),
	INTEL6(0x5f, RFDS),
	INTEL6(0x7a, RFDS),
	INTEL6(0xaf, VMSCAPE),

	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x15, RETBLEED),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x16, RETBLEED),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x17, RETBLEED | SMT_RSB | SRSO | VMSCAPE),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_HYGON, 0x18, RETBLEED | SMT_RSB | SRSO | VMSCAPE),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x19, SRSO | TSA | VMSCAPE),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x1a, SRSO | VMSCAPE),
	{},
};

/* Does the first row naming the boot CPU carry any of these bits? */
static bool cpu_matches(const struct x86_cpu_id *table, unsigned long which)
{
	const struct x86_cpu_id *m = x86_match_cpu(table);
	return m && (m->driver_data & which);
}

#define EX(bits) cpu_matches(cpu_vuln_exempt_table, (bits))
#define AF(bits) cpu_matches(cpu_vuln_affected_table, (bits))

extern "C" void set_vuln_bug_bits(struct cpuinfo_x86 *c)
{
	u64 ia32_cap = x86_read_arch_cap_msr();

	if (!EX(NO_ITLB_MULTIHIT) && !(ia32_cap & ARCH_CAP_PSCHANGE_MC_NO))
		force_cpu_bug(X86_BUG_ITLB_MULTIHIT);
	if (EX(NO_SPECULATION))
		return;

	force_cpu_bug(X86_BUG_SPECTRE_V1);
	if (!EX(NO_SPECTRE_V2))
		force_cpu_bug(X86_BUG_SPECTRE_V2);

	if (!EX(NO_SSB) && !(ia32_cap & ARCH_CAP_SSB_NO) && !cpu_has(c, X86_FEATURE_AMD_SSB_NO))
		force_cpu_bug(X86_BUG_SPEC_STORE_BYPASS);

	if ((ia32_cap & ARCH_CAP_IBRS_ALL) || cpu_has(c, X86_FEATURE_AUTOIBRS)) {
		force_cpu_cap(X86_FEATURE_IBRS_ENHANCED);
		if (!EX(NO_EIBRS_PBRSB) && !(ia32_cap & ARCH_CAP_PBRSB_NO))
			force_cpu_bug(X86_BUG_EIBRS_PBRSB);
	}

	if (!EX(NO_MDS) && !(ia32_cap & ARCH_CAP_MDS_NO)) {
		force_cpu_bug(X86_BUG_MDS);
		if (EX(MSBDS_ONLY))
			force_cpu_bug(X86_BUG_MSBDS_ONLY);
	}

	if (!EX(NO_SWAPGS))
		force_cpu_bug(X86_BUG_SWAPGS);

	if (!(ia32_cap & ARCH_CAP_TAA_NO) && (cpu_has(c, X86_FEATURE_RTM) || (ia32_cap & ARCH_CAP_TSX_CTRL_MSR)))
		force_cpu_bug(X86_BUG_TAA);

	if ((cpu_has(c, X86_FEATURE_RDRAND) || cpu_has(c, X86_FEATURE_RDSEED)) && AF(SRBDS | MMIO_SBDS))
		force_cpu_bug(X86_BUG_SRBDS);

	const u64 mmio_immune = ARCH_CAP_FBSDP_NO | ARCH_CAP_PSDP_NO | ARCH_CAP_SBDR_SSDP_NO;
	if ((ia32_cap & mmio_immune) != mmio_immune) {
		if (AF(MMIO))
			force_cpu_bug(X86_BUG_MMIO_STALE_DATA);
		else if (!EX(NO_MMIO))
			force_cpu_bug(X86_BUG_MMIO_UNKNOWN);
	}

	if (!cpu_has(c, X86_FEATURE_AMD_BTC_NO) && (AF(RETBLEED) || (ia32_cap & ARCH_CAP_RSBA)))
		force_cpu_bug(X86_BUG_RETBLEED);

	if (AF(SMT_RSB))
		force_cpu_bug(X86_BUG_SMT_RSB);

	if (!cpu_has(c, X86_FEATURE_SRSO_NO) && AF(SRSO))
		force_cpu_bug(X86_BUG_SRSO);

	if (AF(GDS) && !(ia32_cap & ARCH_CAP_GDS_NO) && cpu_has(c, X86_FEATURE_AVX))
		force_cpu_bug(X86_BUG_GDS);

	if (!(ia32_cap & ARCH_CAP_RFDS_NO) && ((ia32_cap & ARCH_CAP_RFDS_CLEAR) || AF(RFDS)))
		force_cpu_bug(X86_BUG_RFDS);

	if (!EX(NO_BHI) && (cpu_has(c, X86_FEATURE_IBRS_ENHANCED) || cpu_has(c, X86_FEATURE_HYPERVISOR)))
		force_cpu_bug(X86_BUG_BHI);

	if (cpu_has(c, X86_FEATURE_AMD_IBPB) && !cpu_has(c, X86_FEATURE_AMD_IBPB_RET))
		force_cpu_bug(X86_BUG_IBPB_NO_RET);

	if (c->x86_vendor == X86_VENDOR_INTEL && !(ia32_cap & ARCH_CAP_ITS_NO) &&
	    !cpu_has(c, X86_FEATURE_BHI_CTRL)) {
		if (cpu_has(c, X86_FEATURE_HYPERVISOR) || AF(ITS)) {
			force_cpu_bug(X86_BUG_ITS);
			if (AF(ITS_NATIVE_ONLY))
				force_cpu_bug(X86_BUG_ITS_NATIVE_ONLY);
		}
	}

	if (c->x86_vendor == X86_VENDOR_AMD &&
	    !(cpu_has(c, X86_FEATURE_TSA_SQ_NO) && cpu_has(c, X86_FEATURE_TSA_L1_NO))) {
		if (AF(TSA) || (cpu_has(c, X86_FEATURE_HYPERVISOR) && cpu_has(c, X86_FEATURE_ZEN)))
			force_cpu_bug(X86_BUG_TSA);
	}

	if (AF(VMSCAPE) && !cpu_has(c, X86_FEATURE_HYPERVISOR))
		force_cpu_bug(X86_BUG_VMSCAPE);

	if (EX(NO_MELTDOWN) || (ia32_cap & ARCH_CAP_RDCL_NO))
		return;
	force_cpu_bug(X86_BUG_CPU_MELTDOWN);

	if (!EX(NO_L1TF))
		force_cpu_bug(X86_BUG_L1TF);
}
