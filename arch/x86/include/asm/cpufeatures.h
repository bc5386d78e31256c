/*
 * Processor capability numbers: word * 32 + bit over 22 feature words, then the bug flags in
 * words 22 and 23. Shared with assembly, so only preprocessor definitions below the enum guard.
 */
#pragma once

#define NCAPINTS 22 /* feature words */
#define NBUGINTS 2 /* bug words */
#define NR_CPUID_WORDS NCAPINTS
#define NR_CAP_WORDS (NCAPINTS + NBUGINTS)
#define NR_CAP_BITS (NR_CAP_WORDS * 32) /* 768: any number at or above is invalid */

#ifndef __ASSEMBLER__
/* Where each feature word comes from. */
enum cpuid_leafs {
	CPUID_1_EDX = 0,
	CPUID_8000_0001_EDX = 1,
	CPUID_8086_0001_EDX = 2,
	CPUID_ZQV_1 = 3,
	CPUID_1_ECX = 4,
	CPUID_C000_0001_EDX = 5,
	CPUID_8000_0001_ECX = 6,
	CPUID_ZQV_2 = 7,
	CPUID_ZQV_3 = 8,
	CPUID_7_0_EBX = 9,
	CPUID_D_1_EAX = 10,
	CPUID_ZQV_4 = 11,
	CPUID_7_1_EAX = 12,
	CPUID_8000_0008_EBX = 13,
	CPUID_6_EAX = 14,
	CPUID_8000_000A_EDX = 15,
	CPUID_7_ECX = 16,
	CPUID_8000_0007_EBX = 17,
	CPUID_7_EDX = 18,
	CPUID_8000_001F_EAX = 19,
	CPUID_8000_0021_EAX = 20,
	CPUID_ZQV_5 = 21,
};
#endif

#define X86_FEATURE_WORD(f) ((f) >> 5)
#define X86_FEATURE_BIT(f) ((f) & 31)

/* Word 0: CPUID_1_EDX */
#define X86_FEATURE_FPU                    ( 0*32 +  0) /* "fpu" */
#define X86_FEATURE_VME                    ( 0*32 +  1) /* "vme" */
#define X86_FEATURE_DE                     ( 0*32 +  2) /* "de" */
#define X86_FEATURE_PSE                    ( 0*32 +  3) /* "pse" */
#define X86_FEATURE_TSC                    ( 0*32 +  4) /* "tsc" */
#define X86_FEATURE_MSR                    ( 0*32 +  5) /* "msr" */
#define X86_FEATURE_PAE                    ( 0*32 +  6) /* "pae" */
#define X86_FEATURE_MCE                    ( 0*32 +  7) /* "mce" */
#define X86_FEATURE_CX8                    ( 0*32 +  8) /* "cx8" */
#define X86_FEATURE_APIC                   ( 0*32 +  9) /* "apic" */
#define X86_FEATURE_SEP                    ( 0*32 + 11) /* "sep" */
#define X86_FEATURE_MTRR                   ( 0*32 + 12) /* "mtrr" */
#define X86_FEATURE_PGE                    ( 0*32 + 13) /* "pge" */
#define X86_FEATURE_MCA                    ( 0*32 + 14) /* "mca" */
#define X86_FEATURE_CMOV                   ( 0*32 + 15) /* "cmov" */
#define X86_FEATURE_PAT                    ( 0*32 + 16) /* "pat" */
#define X86_FEATURE_PSE36                  ( 0*32 + 17) /* "pse36" */
#define X86_FEATURE_PN                     ( 0*32 + 18) /* "pn" */
#define X86_FEATURE_CLFLUSH                ( 0*32 + 19) /* "clflush" */
#define X86_FEATURE_DTS                    ( 0*32 + 21) /* "dts" */
#define X86_FEATURE_ACPI                   ( 0*32 + 22) /* "acpi" */
#define X86_FEATURE_MMX                    ( 0*32 + 23) /* "mmx" */
#define X86_FEATURE_FXSR                   ( 0*32 + 24) /* "fxsr" */
#define X86_FEATURE_SSE                    ( 0*32 + 25) /* "sse" */
#define X86_FEATURE_SSE2                   ( 0*32 + 26) /* "sse2" */
#define X86_FEATURE_SS                     ( 0*32 + 27) /* "ss" */
#define X86_FEATURE_HT                     ( 0*32 + 28) /* "ht" */
#define X86_FEATURE_TM                     ( 0*32 + 29) /* "tm" */
#define X86_FEATURE_IA64                   ( 0*32 + 30) /* "ia64" */
#define X86_FEATURE_PBE                    ( 0*32 + 31) /* "pbe" */

/* Word 1: CPUID_8000_0001_EDX */
#define X86_FEATURE_SYSCALL                ( 1*32 + 11) /* "syscall" */
#define X86_FEATURE_MP                     ( 1*32 + 19) /* "mp" */
#define X86_FEATURE_NX                     ( 1*32 + 20) /* "nx" */
#define X86_FEATURE_MMXEXT                 ( 1*32 + 22) /* "mmxext" */
#define X86_FEATURE_FXSR_OPT               ( 1*32 + 25) /* "fxsr_opt" */
#define X86_FEATURE_PDPE1GB                ( 1*32 + 26) /* "pdpe1gb" */
#define X86_FEATURE_RDTSCP                 ( 1*32 + 27) /* "rdtscp" */
#define X86_FEATURE_LM                     ( 1*32 + 29) /* "lm" */
#define X86_FEATURE_3DNOWEXT               ( 1*32 + 30) /* "3dnowext" */
#define X86_FEATURE_3DNOW                  ( 1*32 + 31) /* "3dnow" */

/* Word 2: CPUID_8086_0001_EDX */
#define X86_FEATURE_RECOVERY               ( 2*32 +  0) /* "recovery" */
#define X86_FEATURE_LONGRUN                ( 2*32 +  1) /* "longrun" */
#define X86_FEATURE_LRTI                   ( 2*32 +  3) /* "lrti" */

/* Word 3: CPUID_ZQV_1 */
#define X86_FEATURE_CXMMX                  ( 3*32 +  0) /* "cxmmx" */
#define X86_FEATURE_K6_MTRR                ( 3*32 +  1) /* "k6_mtrr" */
#define X86_FEATURE_CYRIX_ARR              ( 3*32 +  2) /* "cyrix_arr" */
#define X86_FEATURE_CENTAUR_MCR            ( 3*32 +  3) /* "centaur_mcr" */
#define X86_FEATURE_CONSTANT_TSC           ( 3*32 +  8) /* "constant_tsc" */
#define X86_FEATURE_UP                     ( 3*32 +  9) /* "up" */
#define X86_FEATURE_ART                    ( 3*32 + 10) /* "art" */
#define X86_FEATURE_ARCH_PERFMON           ( 3*32 + 11) /* "arch_perfmon" */
#define X86_FEATURE_PEBS                   ( 3*32 + 12) /* "pebs" */
#define X86_FEATURE_BTS                    ( 3*32 + 13) /* "bts" */
#define X86_FEATURE_REP_GOOD               ( 3*32 + 16) /* "rep_good" */
#define X86_FEATURE_AMD_LBR_V2             ( 3*32 + 17) /* "amd_lbr_v2" */
#define X86_FEATURE_ACC_POWER              ( 3*32 + 19) /* "acc_power" */
#define X86_FEATURE_NOPL                   ( 3*32 + 20) /* "nopl" */
#define X86_FEATURE_ALWAYS                 ( 3*32 + 21) /* always set: an unconditional case written as a capability test */
#define X86_FEATURE_XTOPOLOGY              ( 3*32 + 22) /* "xtopology" */
#define X86_FEATURE_TSC_RELIABLE           ( 3*32 + 23) /* "tsc_reliable" */
#define X86_FEATURE_NONSTOP_TSC            ( 3*32 + 24) /* "nonstop_tsc" */
#define X86_FEATURE_CPUID                  ( 3*32 + 25) /* "cpuid" */
#define X86_FEATURE_EXTD_APICID            ( 3*32 + 26) /* "extd_apicid" */
#define X86_FEATURE_AMD_DCM                ( 3*32 + 27) /* "amd_dcm" */
#define X86_FEATURE_APERFMPERF             ( 3*32 + 28) /* "aperfmperf" */
#define X86_FEATURE_RAPL                   ( 3*32 + 29) /* "rapl" */
#define X86_FEATURE_NONSTOP_TSC_S3         ( 3*32 + 30) /* "nonstop_tsc_s3" */
#define X86_FEATURE_TSC_KNOWN_FREQ         ( 3*32 + 31) /* "tsc_known_freq" */

/* Word 4: CPUID_1_ECX */
#define X86_FEATURE_PNI                    ( 4*32 +  0) /* "pni" */
#define X86_FEATURE_PCLMULQDQ              ( 4*32 +  1) /* "pclmulqdq" */
#define X86_FEATURE_DTES64                 ( 4*32 +  2) /* "dtes64" */
#define X86_FEATURE_MONITOR                ( 4*32 +  3) /* "monitor" */
#define X86_FEATURE_DS_CPL                 ( 4*32 +  4) /* "ds_cpl" */
#define X86_FEATURE_VMX                    ( 4*32 +  5) /* "vmx" */
#define X86_FEATURE_SMX                    ( 4*32 +  6) /* "smx" */
#define X86_FEATURE_EST                    ( 4*32 +  7) /* "est" */
#define X86_FEATURE_TM2                    ( 4*32 +  8) /* "tm2" */
#define X86_FEATURE_SSSE3                  ( 4*32 +  9) /* "ssse3" */
#define X86_FEATURE_CID                    ( 4*32 + 10) /* "cid" */
#define X86_FEATURE_SDBG                   ( 4*32 + 11) /* "sdbg" */
#define X86_FEATURE_FMA                    ( 4*32 + 12) /* "fma" */
#define X86_FEATURE_CX16                   ( 4*32 + 13) /* "cx16" */
#define X86_FEATURE_XTPR                   ( 4*32 + 14) /* "xtpr" */
#define X86_FEATURE_PDCM                   ( 4*32 + 15) /* "pdcm" */
#define X86_FEATURE_PCID                   ( 4*32 + 17) /* "pcid" */
#define X86_FEATURE_DCA                    ( 4*32 + 18) /* "dca" */
#define X86_FEATURE_SSE4_1                 ( 4*32 + 19) /* "sse4_1" */
#define X86_FEATURE_SSE4_2                 ( 4*32 + 20) /* "sse4_2" */
#define X86_FEATURE_X2APIC                 ( 4*32 + 21) /* "x2apic" */
#define X86_FEATURE_MOVBE                  ( 4*32 + 22) /* "movbe" */
#define X86_FEATURE_POPCNT                 ( 4*32 + 23) /* "popcnt" */
#define X86_FEATURE_TSC_DEADLINE_TIMER     ( 4*32 + 24) /* "tsc_deadline_timer" */
#define X86_FEATURE_AES                    ( 4*32 + 25) /* "aes" */
#define X86_FEATURE_XSAVE                  ( 4*32 + 26) /* "xsave" */
#define X86_FEATURE_AVX                    ( 4*32 + 28) /* "avx" */
#define X86_FEATURE_F16C                   ( 4*32 + 29) /* "f16c" */
#define X86_FEATURE_RDRAND                 ( 4*32 + 30) /* "rdrand" */
#define X86_FEATURE_HYPERVISOR             ( 4*32 + 31) /* "hypervisor" */

/* Word 5: CPUID_C000_0001_EDX */
#define X86_FEATURE_RNG                    ( 5*32 +  2) /* "rng" */
#define X86_FEATURE_RNG_EN                 ( 5*32 +  3) /* "rng_en" */
#define X86_FEATURE_ACE                    ( 5*32 +  6) /* "ace" */
#define X86_FEATURE_ACE_EN                 ( 5*32 +  7) /* "ace_en" */
#define X86_FEATURE_ACE2                   ( 5*32 +  8) /* "ace2" */
#define X86_FEATURE_ACE2_EN                ( 5*32 +  9) /* "ace2_en" */
#define X86_FEATURE_PHE                    ( 5*32 + 10) /* "phe" */
#define X86_FEATURE_PHE_EN                 ( 5*32 + 11) /* "phe_en" */
#define X86_FEATURE_PMM                    ( 5*32 + 12) /* "pmm" */
#define X86_FEATURE_PMM_EN                 ( 5*32 + 13) /* "pmm_en" */

/* Word 6: CPUID_8000_0001_ECX */
#define X86_FEATURE_LAHF_LM                ( 6*32 +  0) /* "lahf_lm" */
#define X86_FEATURE_CMP_LEGACY             ( 6*32 +  1) /* "cmp_legacy" */
#define X86_FEATURE_SVM                    ( 6*32 +  2) /* "svm" */
#define X86_FEATURE_EXTAPIC                ( 6*32 +  3) /* "extapic" */
#define X86_FEATURE_CR8_LEGACY             ( 6*32 +  4) /* "cr8_legacy" */
#define X86_FEATURE_ABM                    ( 6*32 +  5) /* "abm" */
#define X86_FEATURE_SSE4A                  ( 6*32 +  6) /* "sse4a" */
#define X86_FEATURE_MISALIGNSSE            ( 6*32 +  7) /* "misalignsse" */
#define X86_FEATURE_3DNOWPREFETCH          ( 6*32 +  8) /* "3dnowprefetch" */
#define X86_FEATURE_OSVW                   ( 6*32 +  9) /* "osvw" */
#define X86_FEATURE_IBS                    ( 6*32 + 10) /* "ibs" */
#define X86_FEATURE_XOP                    ( 6*32 + 11) /* "xop" */
#define X86_FEATURE_SKINIT                 ( 6*32 + 12) /* "skinit" */
#define X86_FEATURE_WDT                    ( 6*32 + 13) /* "wdt" */
#define X86_FEATURE_LWP                    ( 6*32 + 15) /* "lwp" */
#define X86_FEATURE_FMA4                   ( 6*32 + 16) /* "fma4" */
#define X86_FEATURE_TCE                    ( 6*32 + 17) /* "tce" */
#define X86_FEATURE_NODEID_MSR             ( 6*32 + 19) /* "nodeid_msr" */
#define X86_FEATURE_TBM                    ( 6*32 + 21) /* "tbm" */
#define X86_FEATURE_TOPOEXT                ( 6*32 + 22) /* "topoext" */
#define X86_FEATURE_PERFCTR_CORE           ( 6*32 + 23) /* "perfctr_core" */
#define X86_FEATURE_PERFCTR_NB             ( 6*32 + 24) /* "perfctr_nb" */
#define X86_FEATURE_BPEXT                  ( 6*32 + 26) /* "bpext" */
#define X86_FEATURE_PTSC                   ( 6*32 + 27) /* "ptsc" */
#define X86_FEATURE_PERFCTR_LLC            ( 6*32 + 28) /* "perfctr_llc" */
#define X86_FEATURE_MWAITX                 ( 6*32 + 29) /* "mwaitx" */

/* Word 7: CPUID_ZQV_2 */
#define X86_FEATURE_RING3MWAIT             ( 7*32 +  0) /* "ring3mwait" */
#define X86_FEATURE_CPUID_FAULT            ( 7*32 +  1) /* "cpuid_fault" */
#define X86_FEATURE_CPB                    ( 7*32 +  2) /* "cpb" */
#define X86_FEATURE_EPB                    ( 7*32 +  3) /* "epb" */
#define X86_FEATURE_CAT_L3                 ( 7*32 +  4) /* "cat_l3" */
#define X86_FEATURE_CAT_L2                 ( 7*32 +  5) /* "cat_l2" */
#define X86_FEATURE_CDP_L3                 ( 7*32 +  6) /* "cdp_l3" */
#define X86_FEATURE_TDX_HOST_PLATFORM      ( 7*32 +  7) /* "tdx_host_platform" */
#define X86_FEATURE_HW_PSTATE              ( 7*32 +  8) /* "hw_pstate" */
#define X86_FEATURE_PROC_FEEDBACK          ( 7*32 +  9) /* "proc_feedback" */
#define X86_FEATURE_PTI                    ( 7*32 + 11) /* "pti" */
#define X86_FEATURE_INTEL_PPIN             ( 7*32 + 14) /* "intel_ppin" */
#define X86_FEATURE_CDP_L2                 ( 7*32 + 15) /* "cdp_l2" */
#define X86_FEATURE_MSR_SPEC_CTRL          ( 7*32 + 16) /* the speculation-control MSR exists */
#define X86_FEATURE_SSBD                   ( 7*32 + 17) /* "ssbd" */
#define X86_FEATURE_MBA                    ( 7*32 + 18) /* "mba" */
#define X86_FEATURE_PERFMON_V2             ( 7*32 + 20) /* "perfmon_v2" */
#define X86_FEATURE_IBRS                   ( 7*32 + 25) /* "ibrs" */
#define X86_FEATURE_IBPB                   ( 7*32 + 26) /* "ibpb" */
#define X86_FEATURE_STIBP                  ( 7*32 + 27) /* "stibp" */
#define X86_FEATURE_ZEN                    ( 7*32 + 28) /* AMD Zen-or-later core */
#define X86_FEATURE_IBRS_ENHANCED          ( 7*32 + 30) /* "ibrs_enhanced" */

/* Word 8: CPUID_ZQV_3 */
#define X86_FEATURE_TPR_SHADOW             ( 8*32 +  0) /* "tpr_shadow" */
#define X86_FEATURE_FLEXPRIORITY           ( 8*32 +  1) /* "flexpriority" */
#define X86_FEATURE_EPT                    ( 8*32 +  2) /* "ept" */
#define X86_FEATURE_VPID                   ( 8*32 +  3) /* "vpid" */
#define X86_FEATURE_MEM_ENC_BIT            ( 8*32 +  4) /* memory-encryption bit reported (0x8000001F EBX[31]) */
#define X86_FEATURE_VMMCALL                ( 8*32 + 15) /* "vmmcall" */
#define X86_FEATURE_EPT_AD                 ( 8*32 + 17) /* "ept_ad" */
#define X86_FEATURE_TDX_GUEST              ( 8*32 + 22) /* "tdx_guest" */

/* Word 9: CPUID_7_0_EBX */
#define X86_FEATURE_FSGSBASE               ( 9*32 +  0) /* "fsgsbase" */
#define X86_FEATURE_TSC_ADJUST             ( 9*32 +  1) /* "tsc_adjust" */
#define X86_FEATURE_SGX                    ( 9*32 +  2) /* "sgx" */
#define X86_FEATURE_BMI1                   ( 9*32 +  3) /* "bmi1" */
#define X86_FEATURE_HLE                    ( 9*32 +  4) /* "hle" */
#define X86_FEATURE_AVX2                   ( 9*32 +  5) /* "avx2" */
#define X86_FEATURE_SMEP                   ( 9*32 +  7) /* "smep" */
#define X86_FEATURE_BMI2                   ( 9*32 +  8) /* "bmi2" */
#define X86_FEATURE_ERMS                   ( 9*32 +  9) /* "erms" */
#define X86_FEATURE_INVPCID                ( 9*32 + 10) /* "invpcid" */
#define X86_FEATURE_RTM                    ( 9*32 + 11) /* "rtm" */
#define X86_FEATURE_CQM                    ( 9*32 + 12) /* "cqm" */
#define X86_FEATURE_MPX                    ( 9*32 + 14) /* "mpx" */
#define X86_FEATURE_RDT_A                  ( 9*32 + 15) /* "rdt_a" */
#define X86_FEATURE_AVX512F                ( 9*32 + 16) /* "avx512f" */
#define X86_FEATURE_AVX512DQ               ( 9*32 + 17) /* "avx512dq" */
#define X86_FEATURE_RDSEED                 ( 9*32 + 18) /* "rdseed" */
#define X86_FEATURE_ADX                    ( 9*32 + 19) /* "adx" */
#define X86_FEATURE_SMAP                   ( 9*32 + 20) /* "smap" */
#define X86_FEATURE_AVX512IFMA             ( 9*32 + 21) /* "avx512ifma" */
#define X86_FEATURE_CLFLUSHOPT             ( 9*32 + 23) /* "clflushopt" */
#define X86_FEATURE_CLWB                   ( 9*32 + 24) /* "clwb" */
#define X86_FEATURE_INTEL_PT               ( 9*32 + 25) /* "intel_pt" */
#define X86_FEATURE_AVX512PF               ( 9*32 + 26) /* "avx512pf" */
#define X86_FEATURE_AVX512ER               ( 9*32 + 27) /* "avx512er" */
#define X86_FEATURE_AVX512CD               ( 9*32 + 28) /* "avx512cd" */
#define X86_FEATURE_SHA_NI                 ( 9*32 + 29) /* "sha_ni" */
#define X86_FEATURE_AVX512BW               ( 9*32 + 30) /* "avx512bw" */
#define X86_FEATURE_AVX512VL               ( 9*32 + 31) /* "avx512vl" */

/* Word 10: CPUID_D_1_EAX */
#define X86_FEATURE_XSAVEOPT               (10*32 +  0) /* "xsaveopt" */
#define X86_FEATURE_XSAVEC                 (10*32 +  1) /* "xsavec" */
#define X86_FEATURE_XGETBV1                (10*32 +  2) /* "xgetbv1" */
#define X86_FEATURE_XSAVES                 (10*32 +  3) /* "xsaves" */
#define X86_FEATURE_XFD                    (10*32 +  4) /* extended-feature disable */

/* Word 11: CPUID_ZQV_4 */
#define X86_FEATURE_CQM_LLC                (11*32 +  0) /* "cqm_llc" */
#define X86_FEATURE_CQM_OCCUP_LLC          (11*32 +  1) /* "cqm_occup_llc" */
#define X86_FEATURE_CQM_MBM_TOTAL          (11*32 +  2) /* "cqm_mbm_total" */
#define X86_FEATURE_CQM_MBM_LOCAL          (11*32 +  3) /* "cqm_mbm_local" */
#define X86_FEATURE_SPLIT_LOCK_DETECT      (11*32 +  6) /* "split_lock_detect" */
#define X86_FEATURE_MBA_ALT                (11*32 +  7) /* memory-bandwidth allocation variant (0x10.3 ECX[0]) */
#define X86_FEATURE_SGX1                   (11*32 +  8) /* SGX1 instructions */
#define X86_FEATURE_SGX2                   (11*32 +  9) /* SGX2 instructions */
#define X86_FEATURE_RRSBA_CTRL             (11*32 + 11) /* RRSBA behaviour control (7.2 EDX[2]) */
#define X86_FEATURE_SGX_EDECCSSA           (11*32 + 18) /* SGX EDECCSSA leaf */
#define X86_FEATURE_SMBA                   (11*32 + 21) /* slow-memory bandwidth allocation */
#define X86_FEATURE_BMEC                   (11*32 + 22) /* bandwidth-monitoring event configuration */
#define X86_FEATURE_USER_SHSTK             (11*32 + 23) /* "user_shstk" */
#define X86_FEATURE_APIC_MSRS_FENCE        (11*32 + 27) /* APIC and TSC-deadline MSR writes need a preceding fence */

/* Word 12: CPUID_7_1_EAX */
#define X86_FEATURE_AVX_VNNI               (12*32 +  4) /* "avx_vnni" */
#define X86_FEATURE_AVX512_BF16            (12*32 +  5) /* "avx512_bf16" */
#define X86_FEATURE_FRED                   (12*32 + 17) /* "fred" */
#define X86_FEATURE_LKGS                   (12*32 + 18) /* the LKGS instruction */
#define X86_FEATURE_LAM                    (12*32 + 26) /* "lam" */

/* Word 13: CPUID_8000_0008_EBX */
#define X86_FEATURE_CLZERO                 (13*32 +  0) /* "clzero" */
#define X86_FEATURE_IRPERF                 (13*32 +  1) /* "irperf" */
#define X86_FEATURE_XSAVEERPTR             (13*32 +  2) /* "xsaveerptr" */
#define X86_FEATURE_RDPRU                  (13*32 +  4) /* "rdpru" */
#define X86_FEATURE_WBNOINVD               (13*32 +  9) /* "wbnoinvd" */
#define X86_FEATURE_AMD_IBPB               (13*32 + 12) /* AMD IBPB */
#define X86_FEATURE_AMD_IBRS               (13*32 + 14) /* AMD IBRS */
#define X86_FEATURE_AMD_STIBP              (13*32 + 15) /* AMD STIBP */
#define X86_FEATURE_AMD_PPIN               (13*32 + 23) /* "amd_ppin" */
#define X86_FEATURE_AMD_SSBD               (13*32 + 24) /* AMD SSBD */
#define X86_FEATURE_VIRT_SSBD              (13*32 + 25) /* "virt_ssbd" */
#define X86_FEATURE_AMD_SSB_NO             (13*32 + 26) /* AMD: no speculative store bypass */
#define X86_FEATURE_CPPC                   (13*32 + 27) /* "cppc" */
#define X86_FEATURE_AMD_BTC_NO             (13*32 + 29) /* AMD: no branch-type confusion */
#define X86_FEATURE_AMD_IBPB_RET           (13*32 + 30) /* AMD: IBPB also flushes return predictions */
#define X86_FEATURE_BRS                    (13*32 + 31) /* "brs" */

/* Word 14: CPUID_6_EAX */
#define X86_FEATURE_DTHERM                 (14*32 +  0) /* "dtherm" */
#define X86_FEATURE_IDA                    (14*32 +  1) /* "ida" */
#define X86_FEATURE_ARAT                   (14*32 +  2) /* "arat" */
#define X86_FEATURE_PLN                    (14*32 +  4) /* "pln" */
#define X86_FEATURE_PTS                    (14*32 +  6) /* "pts" */
#define X86_FEATURE_HWP                    (14*32 +  7) /* "hwp" */
#define X86_FEATURE_HWP_NOTIFY             (14*32 +  8) /* "hwp_notify" */
#define X86_FEATURE_HWP_ACT_WINDOW         (14*32 +  9) /* "hwp_act_window" */
#define X86_FEATURE_HWP_EPP                (14*32 + 10) /* "hwp_epp" */
#define X86_FEATURE_HWP_PKG_REQ            (14*32 + 11) /* "hwp_pkg_req" */
#define X86_FEATURE_HFI                    (14*32 + 19) /* "hfi" */

/* Word 15: CPUID_8000_000A_EDX */
#define X86_FEATURE_NPT                    (15*32 +  0) /* "npt" */
#define X86_FEATURE_LBRV                   (15*32 +  1) /* "lbrv" */
#define X86_FEATURE_SVM_LOCK               (15*32 +  2) /* "svm_lock" */
#define X86_FEATURE_NRIP_SAVE              (15*32 +  3) /* "nrip_save" */
#define X86_FEATURE_TSC_SCALE              (15*32 +  4) /* "tsc_scale" */
#define X86_FEATURE_VMCB_CLEAN             (15*32 +  5) /* "vmcb_clean" */
#define X86_FEATURE_FLUSHBYASID            (15*32 +  6) /* "flushbyasid" */
#define X86_FEATURE_DECODEASSISTS          (15*32 +  7) /* "decodeassists" */
#define X86_FEATURE_PAUSEFILTER            (15*32 + 10) /* "pausefilter" */
#define X86_FEATURE_PFTHRESHOLD            (15*32 + 12) /* "pfthreshold" */
#define X86_FEATURE_AVIC                   (15*32 + 13) /* "avic" */
#define X86_FEATURE_V_VMSAVE_VMLOAD        (15*32 + 15) /* "v_vmsave_vmload" */
#define X86_FEATURE_VGIF                   (15*32 + 16) /* "vgif" */
#define X86_FEATURE_X2AVIC                 (15*32 + 18) /* "x2avic" */
#define X86_FEATURE_V_SPEC_CTRL            (15*32 + 20) /* "v_spec_ctrl" */
#define X86_FEATURE_VNMI                   (15*32 + 25) /* "vnmi" */

/* Word 16: CPUID_7_ECX */
#define X86_FEATURE_AVX512VBMI             (16*32 +  1) /* "avx512vbmi" */
#define X86_FEATURE_UMIP                   (16*32 +  2) /* "umip" */
#define X86_FEATURE_PKU                    (16*32 +  3) /* "pku" */
#define X86_FEATURE_OSPKE                  (16*32 +  4) /* "ospke" */
#define X86_FEATURE_WAITPKG                (16*32 +  5) /* "waitpkg" */
#define X86_FEATURE_AVX512_VBMI2           (16*32 +  6) /* "avx512_vbmi2" */
#define X86_FEATURE_SHSTK                  (16*32 +  7) /* shadow stacks */
#define X86_FEATURE_GFNI                   (16*32 +  8) /* "gfni" */
#define X86_FEATURE_VAES                   (16*32 +  9) /* "vaes" */
#define X86_FEATURE_VPCLMULQDQ             (16*32 + 10) /* "vpclmulqdq" */
#define X86_FEATURE_AVX512_VNNI            (16*32 + 11) /* "avx512_vnni" */
#define X86_FEATURE_AVX512_BITALG          (16*32 + 12) /* "avx512_bitalg" */
#define X86_FEATURE_TME                    (16*32 + 13) /* "tme" */
#define X86_FEATURE_AVX512_VPOPCNTDQ       (16*32 + 14) /* "avx512_vpopcntdq" */
#define X86_FEATURE_LA57                   (16*32 + 16) /* "la57" */
#define X86_FEATURE_RDPID                  (16*32 + 22) /* "rdpid" */
#define X86_FEATURE_BUS_LOCK_DETECT        (16*32 + 24) /* "bus_lock_detect" */
#define X86_FEATURE_CLDEMOTE               (16*32 + 25) /* "cldemote" */
#define X86_FEATURE_MOVDIRI                (16*32 + 27) /* "movdiri" */
#define X86_FEATURE_MOVDIR64B              (16*32 + 28) /* "movdir64b" */
#define X86_FEATURE_ENQCMD                 (16*32 + 29) /* "enqcmd" */
#define X86_FEATURE_SGX_LC                 (16*32 + 30) /* "sgx_lc" */

/* Word 17: CPUID_8000_0007_EBX */
#define X86_FEATURE_OVERFLOW_RECOV         (17*32 +  0) /* "overflow_recov" */
#define X86_FEATURE_SUCCOR                 (17*32 +  1) /* "succor" */
#define X86_FEATURE_SMCA                   (17*32 +  3) /* "smca" */

/* Word 18: CPUID_7_EDX */
#define X86_FEATURE_AVX512_4VNNIW          (18*32 +  2) /* "avx512_4vnniw" */
#define X86_FEATURE_AVX512_4FMAPS          (18*32 +  3) /* "avx512_4fmaps" */
#define X86_FEATURE_FSRM                   (18*32 +  4) /* "fsrm" */
#define X86_FEATURE_AVX512_VP2INTERSECT    (18*32 +  8) /* "avx512_vp2intersect" */
#define X86_FEATURE_MD_CLEAR               (18*32 + 10) /* "md_clear" */
#define X86_FEATURE_SERIALIZE              (18*32 + 14) /* "serialize" */
#define X86_FEATURE_HYBRID_CPU             (18*32 + 15) /* the package mixes core types */
#define X86_FEATURE_TSXLDTRK               (18*32 + 16) /* "tsxldtrk" */
#define X86_FEATURE_PCONFIG                (18*32 + 18) /* "pconfig" */
#define X86_FEATURE_ARCH_LBR               (18*32 + 19) /* "arch_lbr" */
#define X86_FEATURE_IBT                    (18*32 + 20) /* "ibt" */
#define X86_FEATURE_AMX_BF16               (18*32 + 22) /* "amx_bf16" */
#define X86_FEATURE_AVX512_FP16            (18*32 + 23) /* "avx512_fp16" */
#define X86_FEATURE_AMX_TILE               (18*32 + 24) /* "amx_tile" */
#define X86_FEATURE_AMX_INT8               (18*32 + 25) /* "amx_int8" */
#define X86_FEATURE_SPEC_CTRL              (18*32 + 26) /* Intel SPEC_CTRL (IBRS and IBPB) */
#define X86_FEATURE_INTEL_STIBP            (18*32 + 27) /* Intel STIBP */
#define X86_FEATURE_FLUSH_L1D              (18*32 + 28) /* "flush_l1d" */
#define X86_FEATURE_ARCH_CAPABILITIES      (18*32 + 29) /* "arch_capabilities" */
#define X86_FEATURE_SPEC_CTRL_SSBD         (18*32 + 31) /* Intel SSBD */

/* Word 19: CPUID_8000_001F_EAX */
#define X86_FEATURE_SME                    (19*32 +  0) /* "sme" */
#define X86_FEATURE_SEV                    (19*32 +  1) /* "sev" */
#define X86_FEATURE_SEV_ES                 (19*32 +  3) /* "sev_es" */
#define X86_FEATURE_SEV_SNP                (19*32 +  4) /* "sev_snp" */
#define X86_FEATURE_DEBUG_SWAP             (19*32 + 14) /* "debug_swap" */
#define X86_FEATURE_SVSM                   (19*32 + 28) /* "svsm" */

/* Word 20: CPUID_8000_0021_EAX */
#define X86_FEATURE_NULL_SEL_CLR_BASE      (20*32 +  6) /* loading a null selector clears the segment base */
#define X86_FEATURE_AUTOIBRS               (20*32 +  8) /* automatic IBRS */
#define X86_FEATURE_SRSO_NO                (20*32 + 29) /* not affected by speculative return stack overflow */

/* Word 21: CPUID_ZQV_5 */
#define X86_FEATURE_AMD_LBR_PMC_FREEZE     (21*32 +  0) /* "amd_lbr_pmc_freeze" */
#define X86_FEATURE_BHI_CTRL               (21*32 +  2) /* BHI_CTRL (7.2 EDX[4]) */
#define X86_FEATURE_AMD_PWR_EDX15          (21*32 +  5) /* power-management bit 0x80000007 EDX[15] */
#define X86_FEATURE_TSA_SQ_NO              (21*32 + 11) /* TSA store-queue immunity */
#define X86_FEATURE_TSA_L1_NO              (21*32 + 12) /* TSA L1 immunity */

/* Other spellings used by the memory-management code. */
#define X86_FEATURE_GBPAGES X86_FEATURE_PDPE1GB
#define X86_FEATURE_XMM X86_FEATURE_SSE
#define X86_FEATURE_XMM2 X86_FEATURE_SSE2

/* Bug flags: bug n is capability NCAPINTS * 32 + n. */
#define X86_BUG(n) (NCAPINTS * 32 + (n))
#define X86_BUG_F00F                       X86_BUG(0)
#define X86_BUG_FDIV                       X86_BUG(1)
#define X86_BUG_COMA                       X86_BUG(2)
#define X86_BUG_TLB_MMATCH                 X86_BUG(3)
#define X86_BUG_APIC_C1E                   X86_BUG(4)
#define X86_BUG_11AP                       X86_BUG(5)
#define X86_BUG_FXSAVE_LEAK                X86_BUG(6)
#define X86_BUG_CLFLUSH_MONITOR            X86_BUG(7)
#define X86_BUG_SYSRET_SS_ATTRS            X86_BUG(8)
#define X86_BUG_NULL_SEG                   X86_BUG(10)
#define X86_BUG_SWAPGS_FENCE               X86_BUG(11)
#define X86_BUG_MONITOR                    X86_BUG(12)
#define X86_BUG_AMD_E400                   X86_BUG(13)
#define X86_BUG_CPU_MELTDOWN               X86_BUG(14)
#define X86_BUG_SPECTRE_V1                 X86_BUG(15)
#define X86_BUG_SPECTRE_V2                 X86_BUG(16)
#define X86_BUG_SPEC_STORE_BYPASS          X86_BUG(17)
#define X86_BUG_L1TF                       X86_BUG(18)
#define X86_BUG_MDS                        X86_BUG(19)
#define X86_BUG_MSBDS_ONLY                 X86_BUG(20)
#define X86_BUG_SWAPGS                     X86_BUG(21)
#define X86_BUG_TAA                        X86_BUG(22)
#define X86_BUG_ITLB_MULTIHIT              X86_BUG(23)
#define X86_BUG_SRBDS                      X86_BUG(24)
#define X86_BUG_MMIO_STALE_DATA            X86_BUG(25)
#define X86_BUG_MMIO_UNKNOWN               X86_BUG(26)
#define X86_BUG_RETBLEED                   X86_BUG(27)
#define X86_BUG_EIBRS_PBRSB                X86_BUG(28)
#define X86_BUG_SMT_RSB                    X86_BUG(29)
#define X86_BUG_GDS                        X86_BUG(30)
#define X86_BUG_TDX_PW_MCE                 X86_BUG(31)
#define X86_BUG_SRSO                       X86_BUG(32)
#define X86_BUG_DIV0                       X86_BUG(33)
#define X86_BUG_RFDS                       X86_BUG(34)
#define X86_BUG_BHI                        X86_BUG(35)
#define X86_BUG_IBPB_NO_RET                X86_BUG(36)
#define X86_BUG_ITS                        X86_BUG(37)
#define X86_BUG_ITS_NATIVE_ONLY            X86_BUG(38)
#define X86_BUG_TSA                        X86_BUG(41)
#define X86_BUG_VMSCAPE                    X86_BUG(42)
