// Identification: signature decoding, feature words, vendor choice, brand string, boot options,
// capability clearing, secondary CPUs, RDRAND self-test, PPIN and the CPU banner.
#include <array>
#include <map>
#include <vector>

#include "cpu_fixture.h"
#include "cpu.h"

/* The log without the level and continuation markers. */
static std::string plain(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == '\001' && i + 1 < s.size()) {
			i++;
			continue;
		}
		out += s[i];
	}
	return out;
}

static size_t count_of(const std::string &hay, const std::string &needle)
{
	size_t n = 0;
	for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
		n++;
	return n;
}

TEST(CpuSignature, FamilyModelSteppingFollowTheExtendedFieldRules)
{
	struct {
		u32 sig;
		unsigned int family, model, stepping;
	} cases[] = {
		{ 0x00a00f00, 0x19, 0x00, 0x0 }, /* family 0xf + extended family 0xa */
		{ 0x00b40f40, 0x1a, 0x44, 0x0 }, /* extended model counts for the 0xf family field */
		{ 0x000306a0, 0x06, 0x3a, 0x0 }, /* family 6, model 0xa + extended model 3 */
		{ 0x000906eb, 0x06, 0x9e, 0xb },
		{ 0x00030540, 0x05, 0x04, 0x0 }, /* extended model ignored below family 6 */
		{ 0x0ff00400, 0x04, 0x00, 0x0 }, /* extended family only with the 0xf family field */
		{ 0x00020f10, 0x0f, 0x21, 0x0 },
	};
	for (const auto &t : cases) {
		EXPECT_EQ(x86_family(t.sig), t.family) << std::hex << t.sig;
		EXPECT_EQ(x86_model(t.sig), t.model) << std::hex << t.sig;
		EXPECT_EQ(x86_stepping(t.sig), t.stepping) << std::hex << t.sig;
	}
}

TEST_F(CpuTest, EarlyIdentificationDescribesTheBootCpu)
{
	load_amd();
	early_cpu_init();
	const cpuinfo_x86 &c = boot_cpu_data;

	EXPECT_STREQ(c.x86_vendor_id, "AuthenticAMD");
	EXPECT_EQ(c.x86_vendor, X86_VENDOR_AMD);
	EXPECT_EQ(c.x86, 0x17);
	EXPECT_EQ(c.x86_model, 0x31);
	EXPECT_EQ(c.x86_vfm, VFM_MAKE(X86_VENDOR_AMD, 0x17, 0x31));
	EXPECT_EQ(c.cpuid_level, 0xd);
	EXPECT_EQ(c.extended_cpuid_level, 0x80000008u);
	EXPECT_EQ(c.x86_clflush_size, 64);
	EXPECT_EQ(c.x86_phys_bits, 0x28);
	EXPECT_EQ(c.x86_virt_bits, 0x30);
	EXPECT_EQ(c.x86_cache_bits, 0x28);
	EXPECT_EQ(c.topo.initial_apicid, 2u);

	for (unsigned int f : { X86_FEATURE_FPU, X86_FEATURE_PSE, X86_FEATURE_PGE, X86_FEATURE_SSE2,
	                        X86_FEATURE_XSAVE, X86_FEATURE_GBPAGES, X86_FEATURE_NX, X86_FEATURE_LM,
	                        X86_FEATURE_SMEP, X86_FEATURE_UMIP, X86_FEATURE_XSAVEOPT, X86_FEATURE_CPUID,
	                        X86_FEATURE_ALWAYS, X86_FEATURE_NOPL, X86_FEATURE_HYPERVISOR })
		EXPECT_TRUE(boot_cpu_has(f)) << f;
	for (unsigned int f : { X86_FEATURE_PCID, X86_FEATURE_AVX, X86_FEATURE_LA57, X86_FEATURE_FRED,
	                        X86_FEATURE_INVPCID })
		EXPECT_FALSE(boot_cpu_has(f)) << f;
	/* 4-level paging only: LA57 stays off for every later probe too. */
	EXPECT_TRUE(__cap_test(forced_clear_caps, X86_FEATURE_LA57));
	EXPECT_TRUE(__cap_test(forced_set_caps, X86_FEATURE_NOPL));
	EXPECT_EQ(cpu_dev_table[0], &intel_cpu_dev);
	EXPECT_EQ(cpu_dev_table[4], &zhaoxin_cpu_dev);
	EXPECT_EQ(cpu_dev_table[5], nullptr);
}

TEST_F(CpuTest, LevelZeroCpuIsFamilyFourWithoutLeafOneFeatures)
{
	load_amd(0);
	early_cpu_init();
	EXPECT_EQ(boot_cpu_data.x86, 4);
	EXPECT_EQ(boot_cpu_data.x86_model, 0);
	EXPECT_EQ(boot_cpu_data.x86_capability[CPUID_1_EDX], 0u);
	EXPECT_EQ(boot_cpu_data.x86_capability[CPUID_1_ECX], 0u);
	EXPECT_EQ(boot_cpu_data.x86_capability[CPUID_7_0_EBX], 0u);
}

TEST_F(CpuTest, ExtendedLeavesNeedTheirSignature)
{
	load_amd();
	fake_cpu_set_cpuid(0x80000000, 0, 0x00001234, 0, 0, 0);
	identify_cpu(&boot_cpu_data);
	const cpuinfo_x86 &c = boot_cpu_data;
	EXPECT_EQ(c.extended_cpuid_level, 0u);
	EXPECT_EQ(c.x86_capability[CPUID_8000_0001_EDX], 0u);
	EXPECT_EQ(c.x86_capability[CPUID_8000_0001_ECX], 0u);
	EXPECT_EQ(c.x86_phys_bits, 36);
	EXPECT_EQ(c.x86_virt_bits, 48);
	EXPECT_STREQ(c.x86_model_id, "17/31");
}

TEST_F(CpuTest, EachFeatureWordComesFromItsLeafAndRegister)
{
	struct {
		u32 leaf, sub;
		int reg;
		int word;
	} rows[] = {
		{ 0x1, 0, CPUID_EDX, CPUID_1_EDX },
		{ 0x1, 0, CPUID_ECX, CPUID_1_ECX },
		{ 0x6, 0, CPUID_EAX, CPUID_6_EAX },
		{ 0x7, 0, CPUID_EBX, CPUID_7_0_EBX },
		{ 0x7, 0, CPUID_ECX, CPUID_7_ECX },
		{ 0x7, 0, CPUID_EDX, CPUID_7_EDX },
		{ 0x7, 1, CPUID_EAX, CPUID_7_1_EAX },
		{ 0xd, 1, CPUID_EAX, CPUID_D_1_EAX },
		{ 0x80000001, 0, CPUID_EDX, CPUID_8000_0001_EDX },
		{ 0x80000001, 0, CPUID_ECX, CPUID_8000_0001_ECX },
		{ 0x80000007, 0, CPUID_EBX, CPUID_8000_0007_EBX },
		{ 0x80000008, 0, CPUID_EBX, CPUID_8000_0008_EBX },
		{ 0x8000000a, 0, CPUID_EDX, CPUID_8000_000A_EDX },
		{ 0x8000001f, 0, CPUID_EAX, CPUID_8000_001F_EAX },
		{ 0x80000021, 0, CPUID_EAX, CPUID_8000_0021_EAX },
	};
	/* Distinct per word, and clear of the bits that synthesise other capabilities. */
	auto pattern = [](int word) { return 0x00a50001U | ((u32)word << 4); };
	std::map<std::pair<u32, u32>, std::array<u32, 4>> leaves;
	for (const auto &r : rows)
		leaves[{ r.leaf, r.sub }][r.reg] = pattern(r.word);
	leaves[{ 0x7, 0 }][CPUID_EAX] = 1; /* subleaf 1 exists */
	leaves[{ 0x80000000, 0 }][CPUID_EAX] = 0x80000021;
	for (auto &[k, v] : leaves)
		fake_cpu_set_cpuid(k.first, k.second, v[0], v[1], v[2], v[3]);

	cpuinfo_x86 c = {};
	c.cpuid_level = 0xd;
	get_cpu_cap(&c);
	for (const auto &r : rows)
		EXPECT_EQ(c.x86_capability[r.word], pattern(r.word)) << "word " << r.word;
	EXPECT_EQ(c.x86_capability[CPUID_8086_0001_EDX], 0u);

	/* Without a second subleaf of leaf 7, word 12 is not read. */
	fake_cpu_set_cpuid(0x7, 0, 0, pattern(CPUID_7_0_EBX), pattern(CPUID_7_ECX), pattern(CPUID_7_EDX));
	cpuinfo_x86 d = {};
	d.cpuid_level = 0xd;
	get_cpu_cap(&d);
	EXPECT_EQ(d.x86_capability[CPUID_7_1_EAX], 0u);
	/* Leaves beyond the reported level are not read either. */
	cpuinfo_x86 e = {};
	e.cpuid_level = 6;
	get_cpu_cap(&e);
	EXPECT_EQ(e.x86_capability[CPUID_7_0_EBX], 0u);
	EXPECT_EQ(e.x86_capability[CPUID_D_1_EAX], 0u);
	EXPECT_EQ(e.x86_capability[CPUID_6_EAX], pattern(CPUID_6_EAX));
}

TEST_F(CpuTest, SpeculationControlBitsMapOntoCommonNames)
{
	struct {
		u32 leaf;
		int reg;
		u32 bits;
		std::vector<unsigned int> set, unset;
	} cases[] = {
		{ 0x7, CPUID_EDX, bit(26), { X86_FEATURE_IBRS, X86_FEATURE_IBPB, X86_FEATURE_MSR_SPEC_CTRL }, { X86_FEATURE_STIBP } },
		{ 0x7, CPUID_EDX, bit(27), { X86_FEATURE_STIBP }, { X86_FEATURE_MSR_SPEC_CTRL } },
		{ 0x7, CPUID_EDX, bit(31), { X86_FEATURE_SSBD }, { X86_FEATURE_MSR_SPEC_CTRL } },
		{ 0x80000008, CPUID_EBX, bit(25), { X86_FEATURE_SSBD, X86_FEATURE_VIRT_SSBD }, {} },
		{ 0x80000008, CPUID_EBX, bit(14), { X86_FEATURE_IBRS, X86_FEATURE_MSR_SPEC_CTRL }, { X86_FEATURE_IBPB } },
		{ 0x80000008, CPUID_EBX, bit(12), { X86_FEATURE_IBPB }, { X86_FEATURE_IBRS, X86_FEATURE_MSR_SPEC_CTRL } },
		{ 0x80000008, CPUID_EBX, bit(15), { X86_FEATURE_STIBP, X86_FEATURE_MSR_SPEC_CTRL }, {} },
		{ 0x80000008, CPUID_EBX, bit(24) | bit(25), { X86_FEATURE_SSBD, X86_FEATURE_MSR_SPEC_CTRL }, { X86_FEATURE_VIRT_SSBD } },
	};
	for (const auto &t : cases) {
		fake_cpu_reset();
		fake_cpu_set_cpuid(0x80000000, 0, 0x80000008, 0, 0, 0);
		u32 r[4] = {};
		r[t.reg] = t.bits;
		fake_cpu_set_cpuid(t.leaf, 0, r[0], r[1], r[2], r[3]);
		cpuinfo_x86 c = {};
		c.cpuid_level = 7;
		get_cpu_cap(&c);
		for (unsigned int f : t.set)
			EXPECT_TRUE(cpu_has(&c, f)) << std::hex << t.leaf << " " << t.bits << " feature " << std::dec << f;
		for (unsigned int f : t.unset)
			EXPECT_FALSE(cpu_has(&c, f)) << std::hex << t.leaf << " " << t.bits << " feature " << std::dec << f;
	}
}

TEST_F(CpuTest, ScatteredBitsAreReadOnlyWithinTheirLeafRange)
{
	fake_cpu_set_cpuid(0x6, 0, 0, 0, bit(0), 0);               /* aperfmperf */
	fake_cpu_set_cpuid(0x80000022, 0, bit(0), 0, 0, 0);        /* perfmon_v2 */
	fake_cpu_set_cpuid(0x80000007, 0, 0, 0, 0, bit(9));        /* cpb */

	struct {
		u32 max_std, max_ext;
		bool aperf, perfmon, cpb;
	} cases[] = {
		{ 0xd, 0x80000021, true, false, true },
		{ 0xd, 0x80000022, true, true, true },
		{ 0x5, 0x80000006, false, false, false },
	};
	for (const auto &t : cases) {
		fake_cpu_set_cpuid(0, 0, t.max_std, 0, 0, 0);
		fake_cpu_set_cpuid(0x80000000, 0, t.max_ext, 0, 0, 0);
		cpuinfo_x86 c = {};
		init_scattered_cpuid_features(&c);
		EXPECT_EQ(cpu_has(&c, X86_FEATURE_APERFMPERF), t.aperf) << std::hex << t.max_std;
		EXPECT_EQ(cpu_has(&c, X86_FEATURE_PERFMON_V2), t.perfmon) << std::hex << t.max_ext;
		EXPECT_EQ(cpu_has(&c, X86_FEATURE_CPB), t.cpb) << std::hex << t.max_ext;
	}
}

static void set_brand(const char *s)
{
	char buf[48] = {};
	memcpy(buf, s, strnlen(s, 48));
	u32 w[12];
	memcpy(w, buf, sizeof(w));
	for (int i = 0; i < 3; i++)
		fake_cpu_set_cpuid(0x80000002 + i, 0, w[4 * i], w[4 * i + 1], w[4 * i + 2], w[4 * i + 3]);
}

TEST_F(CpuTest, BrandStringIsTrimmed)
{
	struct {
		const char *brand, *expected;
	} cases[] = {
		{ "  Zorvo Test Processor  \t ", "Zorvo Test Processor" },
		{ "Plain", "Plain" },
		{ "   x", "x" },
		{ "\tTab kept in front", "\tTab kept in front" },
		{ "                                                ", " " }, /* 48 blanks */
		{ "", "17/31" },                                               /* none: family/model */
	};
	for (const auto &t : cases) {
		fake_cpu_reset();
		load_amd();
		set_brand(t.brand);
		identify_cpu(&boot_cpu_data);
		EXPECT_STREQ(boot_cpu_data.x86_model_id, t.expected) << "'" << t.brand << "'";
	}
}

TEST_F(CpuTest, VendorStringSelectsTheRecord)
{
	struct {
		const char *id;
		int vendor;
		const char *name;
	} cases[] = {
		{ "GenuineIntel", X86_VENDOR_INTEL, "Intel" },   { "AuthenticAMD", X86_VENDOR_AMD, "AMD" },
		{ "HygonGenuine", X86_VENDOR_HYGON, "Hygon" },   { "CentaurHauls", X86_VENDOR_CENTAUR, "Centaur" },
		{ "  Shanghai  ", X86_VENDOR_ZHAOXIN, "zhaoxin" }, { "NoSuchVendor", X86_VENDOR_UNKNOWN, "Unknown" },
		{ "AuthenticAMX", X86_VENDOR_UNKNOWN, "Unknown" },
	};
	for (const auto &t : cases) {
		fake_cpu_reset();
		fake_cpu_set_vendor(t.id, 1);
		early_cpu_init();
		EXPECT_EQ(boot_cpu_data.x86_vendor, t.vendor) << t.id;
		EXPECT_STREQ(cpu_vendor_dev->c_vendor, t.name) << t.id;
	}
}

TEST_F(CpuTest, ClearcpuidOptionLogsAndClearsWithDependants)
{
	load_amd();
	cmdline("quiet clearcpuid=sse,704,xyz,13 loglevel=3");
	std::string log = plain(logged([] { early_cpu_init(); }));
	EXPECT_NE(log.find("Clearing CPUID bits: sse (unknown: xyz) pge\n"), std::string::npos) << log;
	for (unsigned int f : { X86_FEATURE_SSE, X86_FEATURE_SSE2, X86_FEATURE_PNI, X86_FEATURE_SSE4_1,
	                        X86_FEATURE_SSE4_2, X86_FEATURE_PCLMULQDQ, X86_FEATURE_SSSE3, X86_FEATURE_F16C,
	                        X86_FEATURE_AES, X86_FEATURE_SHA_NI, X86_FEATURE_GFNI, X86_FEATURE_PGE })
		EXPECT_TRUE(__cap_test(forced_clear_caps, f)) << f;
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_SSE));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_SSE2));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_PGE));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_FXSR));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_XSAVE));
	EXPECT_EQ(test_taints, 1u);

	/* A later full probe of the same CPU repeats the decision. */
	identify_cpu(&boot_cpu_data);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_SSE2));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_PGE));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_MMX));
}

TEST_F(CpuTest, ClearcpuidOptionVariants)
{
	struct {
		const char *cmdline, *line;
		unsigned int taints;
		unsigned int cleared;
	} cases[] = {
		/* An unnamed capability is shown as word:bit. */
		{ "clearcpuid=240", "Clearing CPUID bits: 7:16\n", 1, X86_FEATURE_MSR_SPEC_CTRL },
		/* Bug numbers and unknown names clear nothing and do not taint. */
		{ "clearcpuid=704,800,nonsense", "Clearing CPUID bits: (unknown: nonsense)\n", 0, 0 },
		{ "clearcpuid=avx512f", "Clearing CPUID bits: avx512f\n", 1, X86_FEATURE_AVX512VL },
		/* The last occurrence counts. */
		{ "clearcpuid=pge clearcpuid=nx", "Clearing CPUID bits: nx\n", 1, X86_FEATURE_NX },
	};
	for (const auto &t : cases) {
		SetUp();
		load_amd();
		cmdline(t.cmdline);
		std::string log = plain(logged([] { early_cpu_init(); }));
		EXPECT_NE(log.find(t.line), std::string::npos) << t.cmdline << "\n" << log;
		EXPECT_EQ(test_taints, t.taints) << t.cmdline;
		if (t.cleared) {
			EXPECT_TRUE(__cap_test(forced_clear_caps, t.cleared)) << t.cmdline;
		}
	}
	SetUp();
	load_amd();
	cmdline("clearcpuid=pge clearcpuid=nx");
	early_cpu_init();
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_PGE));
}

TEST_F(CpuTest, FredStaysOffUnlessAskedForWithOn)
{
	struct {
		const char *cmdline;
		bool fred;
	} cases[] = {
		{ "", false }, { "fred", false }, { "fred=off", false }, { "fred=onx", false }, { "fred=on", true },
		{ "xfred=on", false },
	};
	for (const auto &t : cases) {
		SetUp();
		load_amd();
		fake_cpu_set_cpuid(0x7, 0, 1, 0, 0, 0);
		fake_cpu_set_cpuid(0x7, 1, bit(17) | bit(18), 0, 0, 0); /* FRED and LKGS */
		cmdline(t.cmdline);
		early_cpu_init();
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_FRED), t.fred) << "'" << t.cmdline << "'";
		EXPECT_TRUE(boot_cpu_has(X86_FEATURE_LKGS));
	}
}

TEST_F(CpuTest, OtherEarlyOptionsClearTheirFeature)
{
	struct {
		const char *cmdline;
		unsigned int feature;
	} cases[] = {
		{ "noxsave", X86_FEATURE_XSAVE },
		{ "noxsaveopt", X86_FEATURE_XSAVEOPT },
		{ "nousershstk", X86_FEATURE_USER_SHSTK },
	};
	for (const auto &t : cases) {
		SetUp();
		load_amd();
		cmdline(t.cmdline);
		early_cpu_init();
		EXPECT_TRUE(__cap_test(forced_clear_caps, t.feature)) << t.cmdline;
		EXPECT_FALSE(boot_cpu_has(t.feature)) << t.cmdline;
	}
	/* A word that only starts with the option's name is another option. */
	SetUp();
	load_amd();
	cmdline("noxsavex");
	early_cpu_init();
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_XSAVE));
}

TEST_F(CpuTest, ClearingFollowsTheDependencyTable)
{
	struct {
		unsigned int feature;
		std::vector<unsigned int> cleared, kept;
	} cases[] = {
		{ X86_FEATURE_XSAVE,
		  { X86_FEATURE_AVX, X86_FEATURE_AVX2, X86_FEATURE_AVX512F, X86_FEATURE_AVX512BW,
		    X86_FEATURE_AVX512_FP16, X86_FEATURE_AVX512_VNNI, X86_FEATURE_FMA, X86_FEATURE_VAES,
		    X86_FEATURE_VPCLMULQDQ, X86_FEATURE_PKU, X86_FEATURE_MPX, X86_FEATURE_XSAVEOPT,
		    X86_FEATURE_XSAVEC, X86_FEATURE_XSAVES, X86_FEATURE_XGETBV1, X86_FEATURE_AMX_TILE,
		    X86_FEATURE_ENQCMD, X86_FEATURE_SHSTK, X86_FEATURE_XFD },
		  { X86_FEATURE_SSE, X86_FEATURE_FXSR, X86_FEATURE_FPU, X86_FEATURE_USER_SHSTK } },
		{ X86_FEATURE_FPU,
		  { X86_FEATURE_FXSR, X86_FEATURE_CMOV, X86_FEATURE_MMX, X86_FEATURE_MMXEXT, X86_FEATURE_FXSR_OPT,
		    X86_FEATURE_XSAVE, X86_FEATURE_SSE, X86_FEATURE_SSE2, X86_FEATURE_PNI, X86_FEATURE_AVX512VL,
		    X86_FEATURE_AMX_TILE, X86_FEATURE_GFNI },
		  { X86_FEATURE_TSC, X86_FEATURE_PGE, X86_FEATURE_CQM_LLC } },
		{ X86_FEATURE_CQM_MBM_LOCAL, { X86_FEATURE_BMEC }, { X86_FEATURE_CQM_MBM_TOTAL, X86_FEATURE_CQM_LLC } },
		{ X86_FEATURE_SGX, { X86_FEATURE_SGX_LC, X86_FEATURE_SGX1, X86_FEATURE_SGX2, X86_FEATURE_SGX_EDECCSSA }, {} },
		{ X86_FEATURE_LKGS, { X86_FEATURE_FRED }, { X86_FEATURE_FSGSBASE } },
		{ X86_FEATURE_SSE2, {}, { X86_FEATURE_SSE } },
	};
	for (const auto &t : cases) {
		cpuinfo_x86 c = {};
		memset(c.x86_capability, 0xff, NCAPINTS * 4);
		clear_cpu_cap(&c, t.feature);
		EXPECT_FALSE(cpu_has(&c, t.feature));
		for (unsigned int f : t.cleared)
			EXPECT_FALSE(cpu_has(&c, f)) << "clearing " << t.feature << " keeps " << f;
		for (unsigned int f : t.kept)
			EXPECT_TRUE(cpu_has(&c, f)) << "clearing " << t.feature << " drops " << f;
	}
	/* A record alone is cleared; the override set is untouched. */
	for (u32 w : forced_clear_caps)
		EXPECT_EQ(w, 0u);
}

TEST_F(CpuTest, SetupClearRecordsTheOverrideAndRejectsBadNumbers)
{
	memset(boot_cpu_data.x86_capability, 0xff, sizeof(boot_cpu_data.x86_capability));
	setup_clear_cpu_cap(X86_FEATURE_AVX);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_AVX2));
	EXPECT_TRUE(__cap_test(forced_clear_caps, X86_FEATURE_AVX));
	EXPECT_TRUE(__cap_test(forced_clear_caps, X86_FEATURE_AVX512F));
	EXPECT_FALSE(__cap_test(forced_clear_caps, X86_FEATURE_XSAVE));

	cpuinfo_x86 c = {};
	memset(c.x86_capability, 0xff, sizeof(c.x86_capability));
	apply_cap_overrides(&c);
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_AVX512VL));
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_XSAVE));

	unsigned int warns = zorvo_host_warn_count;
	u32 before[NR_CAP_WORDS];
	memcpy(before, boot_cpu_data.x86_capability, sizeof(before));
	setup_clear_cpu_cap(NR_CAP_BITS);
	force_cpu_cap(NR_CAP_BITS + 5);
	EXPECT_EQ(zorvo_host_warn_count, warns + 2);
	EXPECT_EQ(memcmp(before, boot_cpu_data.x86_capability, sizeof(before)), 0);

	/* After instruction patching a change of a set capability is reported but still made. */
	alternatives_applied = true;
	setup_clear_cpu_cap(X86_FEATURE_PGE);
	EXPECT_EQ(zorvo_host_warn_count, warns + 3);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_PGE));
	force_cpu_cap(X86_FEATURE_PGE);
	EXPECT_EQ(zorvo_host_warn_count, warns + 4);
	force_cpu_cap(X86_FEATURE_PGE); /* already set: nothing to report */
	EXPECT_EQ(zorvo_host_warn_count, warns + 4);
	EXPECT_TRUE(__cap_test(forced_set_caps, X86_FEATURE_PGE));
}

TEST_F(CpuTest, MissingLeafDropsFeatureAndWarnsOnlyInTheFullPass)
{
	load_amd(0xc); /* xsave needs leaf 0xd */
	std::string early = plain(logged([] { early_cpu_init(); }));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_XSAVE));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_XSAVEOPT));
	EXPECT_EQ(early.find("disabled, no CPUID level"), std::string::npos);

	std::string full = plain(logged([] { identify_cpu(&boot_cpu_data); }));
	EXPECT_NE(full.find("CPU: CPU feature xsave disabled, no CPUID level 0xd\n"), std::string::npos) << full;
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_XSAVE));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_SSE2));
}

TEST_F(CpuTest, SecondaryCpuNarrowsTheBootRecordAndInheritsItsBugs)
{
	load_amd();
	early_cpu_init();
	identify_cpu(&boot_cpu_data);
	ASSERT_TRUE(boot_cpu_has(X86_FEATURE_SMAP));
	ASSERT_TRUE(boot_cpu_has_bug(X86_BUG_SPECTRE_V1));

	cpuinfo_x86 ap = boot_cpu_data;
	ap.cpu_index = 1;
	fake_cpu_set_cpuid(0x7, 0, 0, bit(0) | bit(7), bit(2), 0); /* no SMAP on this one */
	identify_secondary_cpu(&ap);
	EXPECT_FALSE(cpu_has(&ap, X86_FEATURE_SMAP));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_SMAP));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_SMEP));
	EXPECT_TRUE(cpu_has_bug(&ap, X86_BUG_SPECTRE_V1));
}

TEST_F(CpuTest, IdentifyingTheBootRecordAsSecondaryIsABug)
{
	load_amd();
	early_cpu_init();
	EXPECT_DEATH(identify_secondary_cpu(&boot_cpu_data), "BUG");
}

TEST_F(CpuTest, IdentificationSetsSmepSmapUmipInCr4)
{
	load_amd();
	early_cpu_init();
	identify_cpu(&boot_cpu_data);
	const unsigned long want = (1UL << 20) | (1UL << 21) | (1UL << 11);
	EXPECT_EQ(fake_cpu_cr[4] & want, want);
	EXPECT_EQ(cr4_read_shadow() & want, want);

	/* Without UMIP the bit is cleared again. */
	fake_cpu_set_cpuid(0x7, 0, 0, bit(0) | bit(7) | bit(20), 0, 0);
	identify_cpu(&boot_cpu_data);
	EXPECT_EQ(fake_cpu_cr[4] & (1UL << 11), 0u);
	EXPECT_EQ(fake_cpu_cr[4] & (1UL << 20), 1UL << 20);

	/* A set AC flag with SMAP about to be enforced is fatal. */
	fake_cpu_flags |= 1UL << 18;
	EXPECT_DEATH(identify_cpu(&boot_cpu_data), "BUG");
}

/* Run in a fresh process, so that the once-only messages have not been used up by other tests. */
TEST_F(CpuTest, OnceOnlyMessagesArePrintedOnce)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			load_amd();
			early_cpu_init();
			std::string log = plain(logged([] {
				identify_cpu(&boot_cpu_data);
				identify_cpu(&boot_cpu_data);
			}));
			bool umip_once = count_of(log, "x86/cpu: User Mode Instruction Prevention (UMIP) activated\n") == 1;
			fake_cpu_set_vendor("NoSuchVendor", 1);
			log = plain(logged([] {
				early_cpu_init();
				identify_cpu(&boot_cpu_data);
			}));
			bool vendor_once = count_of(log, "CPU: vendor_id 'NoSuchVendor' unknown, using generic init.\n"
			                                 "CPU: Your system may be unstable.\n") == 1;
			exit(umip_once && vendor_once ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

TEST_F(CpuTest, FinalisationReportsTlbsPinsCr4AndCopiesTheRecord)
{
	load_amd();
	early_cpu_init();
	std::string log = plain(logged([] { arch_cpu_finalize_init(); }));
	EXPECT_NE(log.find("Last level iTLB entries: 4KB 0, 2MB 0, 4MB 0\n"), std::string::npos) << log;
	EXPECT_NE(log.find("Last level dTLB entries: 4KB 0, 2MB 0, 4MB 0, 1GB 0\n"), std::string::npos) << log;
	EXPECT_TRUE(cr_pin_enabled);
	EXPECT_EQ(cr4_pin_values, (1UL << 20) | (1UL << 21) | (1UL << 11));
	EXPECT_TRUE(cpu_info.initialized);
	EXPECT_EQ(memcmp(cpu_info.x86_capability, boot_cpu_data.x86_capability, sizeof(cpu_info.x86_capability)), 0);
	cr_pin_enabled = false;
}

// The seven last-level TLB counts of each vendor's leaves, as printed at the end of identification
// (they were once left at 0 on every processor).
TEST_F(CpuTest, TlbSizesAreReadFromTheVendorLeaves)
{
	struct Tlb {
		u16 i4k, i2m, i4m, d4k, d2m, d4m, d1g;
		bool operator==(const Tlb &) const = default;
	};
	struct {
		const char *what;
		const cpu_dev *dev;
		u8 family, model;
		int level;
		u32 ext_level;
		std::vector<fake_cpuid_leaf> leaves;
		Tlb want;
	} cases[] = {
		{ "AMD family 0x17: L2 leaf; no 2M instruction count there, so the L1 leaf's",
		  &amd_cpu_dev, 0x17, 0x31, 0xd, 0x80000008,
		  { { 0x80000006, 0, 0x04000000, 0x08000200, 0, 0 }, { 0x80000005, 0, 0xff40ff20, 0, 0, 0 } },
		  { 512, 0x20, 0x10, 2048, 1024, 512, 0 } },
		{ "AMD family 0x17 without a 2M data count in the L2 leaf", &amd_cpu_dev, 0x17, 0x31, 0xd,
		  0x80000008,
		  { { 0x80000006, 0, 0x00000100, 0x08000200, 0, 0 }, { 0x80000005, 0, 0xff40ff20, 0, 0, 0 } },
		  { 512, 256, 128, 2048, 0x40, 0x20, 0 } },
		{ "AMD family 0xF: large pages from the L1 leaf, 8-bit fields", &amd_cpu_dev, 0xf, 0x6b, 0xd,
		  0x80000008,
		  { { 0x80000006, 0, 0x04000400, 0x02000100, 0, 0 }, { 0x80000005, 0, 0x0f080f10, 0, 0, 0 } },
		  { 256, 0x10, 0x8, 512, 0x8, 0x4, 0 } },
		{ "AMD family 0x15 early model: 1024 2M instruction entries", &amd_cpu_dev, 0x15, 0x02, 0xd,
		  0x80000008, { { 0x80000006, 0, 0x04000000, 0x04000400, 0, 0 } },
		  { 1024, 1024, 512, 1024, 1024, 512, 0 } },
		{ "Hygon: no family special cases", &hygon_cpu_dev, 0x18, 0x01, 0xd, 0x80000008,
		  { { 0x80000006, 0, 0x04000000, 0x04000400, 0, 0 }, { 0x80000005, 0, 0xff40ff20, 0, 0, 0 } },
		  { 1024, 0x20, 0x10, 1024, 1024, 512, 0 } },
		{ "AMD before family 0xF reads nothing", &amd_cpu_dev, 0x6, 0x01, 0xd, 0x80000008,
		  { { 0x80000006, 0, 0x04000000, 0x04000400, 0, 0 } }, { 0, 0, 0, 0, 0, 0, 0 } },
		{ "AMD without the L2 leaf reads nothing", &amd_cpu_dev, 0x17, 0x31, 0xd, 0x80000005,
		  { { 0x80000006, 0, 0x04000000, 0x04000400, 0, 0 } }, { 0, 0, 0, 0, 0, 0, 0 } },
		// EAX: read once, 0x63 (1G, and 32 2M/4M), 0xb5 (64 4K instruction). EBX: 0x55 (7 2M/4M
		// instruction). ECX has bit 31 set: its 0x6b (256 4K data) is not a descriptor. EDX: 0x6c
		// (128 2M/4M data), then 0x5a (32) which must not lower them, 0xff which is no TLB descriptor.
		{ "Intel descriptors", &intel_cpu_dev, 0x6, 0x9e, 0xd, 0x80000008,
		  { { 0x2, 0, 0x00b56301, 0x00000055, 0x806b0000, 0x00ff5a6c } },
		  { 64, 7, 7, 0, 128, 128, 4 } },
		{ "Intel 0x63 alone raises 2M/4M data to 32", &intel_cpu_dev, 0x6, 0x9e, 0xd, 0x80000008,
		  { { 0x2, 0, 0x0000b502, 0, 0, 0x6d630001 } }, { 64, 0, 0, 0, 32, 32, 16 } },
		{ "Intel shared second-level TLB, all page sizes", &intel_cpu_dev, 0x6, 0x9e, 0xd, 0x80000008,
		  { { 0x2, 0, 0x0000c101, 0, 0, 0 } }, { 1024, 1024, 1024, 1024, 1024, 1024, 0 } },
		{ "Intel shared second-level TLB, 4K pages", &intel_cpu_dev, 0x6, 0x9e, 0xd, 0x80000008,
		  { { 0x2, 0, 0x0000ca01, 0, 0, 0 } }, { 512, 0, 0, 512, 0, 0, 0 } },
		{ "Intel without leaf 2", &intel_cpu_dev, 0x6, 0x9e, 1, 0x80000008,
		  { { 0x2, 0, 0x0000b501, 0, 0, 0 } }, { 0, 0, 0, 0, 0, 0, 0 } },
	};
	for (const auto &t : cases) {
		fake_cpu_reset();
		fake_cpu_load(t.leaves.data(), t.leaves.size());
		for (u16 *v : { tlb_lli_4k, tlb_lli_2m, tlb_lli_4m, tlb_lld_4k, tlb_lld_2m, tlb_lld_4m, tlb_lld_1g })
			v[ENTRIES] = 0;
		cpuinfo_x86 c{};
		c.x86 = t.family;
		c.x86_model = t.model;
		c.cpuid_level = t.level;
		c.extended_cpuid_level = t.ext_level;
		t.dev->c_detect_tlb(&c);
		Tlb got = { tlb_lli_4k[ENTRIES], tlb_lli_2m[ENTRIES], tlb_lli_4m[ENTRIES], tlb_lld_4k[ENTRIES],
			    tlb_lld_2m[ENTRIES], tlb_lld_4m[ENTRIES], tlb_lld_1g[ENTRIES] };
		EXPECT_TRUE(got == t.want) << t.what << ": got " << got.i4k << " " << got.i2m << " " << got.i4m
					   << " / " << got.d4k << " " << got.d2m << " " << got.d4m << " " << got.d1g;
	}
}

TEST_F(CpuTest, RdrandSelfTest)
{
	using R = fake_rdrand_result;
	auto fails = [](int n) { return std::vector<R>(n, R{ false, 0 }); };
	auto seq = [](std::initializer_list<unsigned long> v) {
		std::vector<R> out;
		for (unsigned long x : v)
			out.push_back({ true, x });
		return out;
	};
	auto cat = [](std::vector<R> a, const std::vector<R> &b) {
		a.insert(a.end(), b.begin(), b.end());
		return a;
	};
	struct {
		const char *what;
		std::vector<R> results;
		bool kept;
	} cases[] = {
		{ "distinct", seq({ 1, 2, 3, 4, 5, 6, 7, 8 }), true },
		{ "stuck", seq({ 9, 9, 9, 9, 9, 9, 9, 9 }), false },
		{ "five changes", seq({ 1, 2, 3, 4, 5, 6, 6, 6 }), true },
		{ "four changes", seq({ 1, 2, 3, 4, 5, 5, 5, 5 }), false },
		{ "nine retries", cat(fails(9), seq({ 1, 2, 3, 4, 5, 6, 7, 8 })), true },
		{ "ten failures", cat(seq({ 1, 2 }), fails(10)), false },
	};
	for (const auto &t : cases) {
		fake_cpu_rdrand = t.results;
		fake_cpu_rdrand_calls = 0;
		cpuinfo_x86 c = {};
		set_cpu_cap(&c, X86_FEATURE_RDRAND);
		set_cpu_cap(&c, X86_FEATURE_RDSEED);
		std::string log = plain(logged([&] { x86_init_rdrand(&c); }));
		EXPECT_EQ(cpu_has(&c, X86_FEATURE_RDRAND), t.kept) << t.what;
		EXPECT_EQ(cpu_has(&c, X86_FEATURE_RDSEED), t.kept) << t.what;
		EXPECT_EQ(log.find("RDRAND is not reliable on this platform; disabling.\n") != std::string::npos, !t.kept)
			<< t.what;
	}
	/* No RDRAND, no test. */
	fake_cpu_rdrand_calls = 0;
	cpuinfo_x86 c = {};
	x86_init_rdrand(&c);
	EXPECT_EQ(fake_cpu_rdrand_calls, 0u);
}

TEST_F(CpuTest, PpinIsEnabledOnlyWhenTheControlAllows)
{
	const u32 amd_ctl = 0xc00102f0, amd_ppin = 0xc00102f1;
	struct {
		const char *what;
		bool has_ctl;
		u64 ctl;
		bool ctl_read_only;
		bool enabled;
	} cases[] = {
		{ "no control MSR", false, 0, false, false },
		{ "locked off", true, 1, false, false },
		{ "off, can be enabled", true, 0, false, true },
		{ "off, enable does not stick", true, 0, true, false },
		{ "already on", true, 2, true, true },
		{ "locked on", true, 3, true, true },
	};
	for (const auto &t : cases) {
		SetUp();
		boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
		boot_cpu_data.x86 = 0x19;
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_AMD_PPIN);
		if (t.has_ctl)
			fake_cpu_set_msr(amd_ctl, t.ctl);
		if (t.ctl_read_only)
			fake_cpu_msr_read_only(amd_ctl);
		fake_cpu_set_msr(amd_ppin, 0x1122334455667788ULL);
		cpuinfo_x86 c = boot_cpu_data;
		ppin_setup(&c);
		EXPECT_EQ(cpu_has(&c, X86_FEATURE_AMD_PPIN), t.enabled) << t.what;
		EXPECT_EQ(c.ppin, t.enabled ? 0x1122334455667788ULL : 0) << t.what;
	}

	/* Listed Intel server models get the feature from the control MSR alone. */
	SetUp();
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	boot_cpu_data.x86 = 6;
	boot_cpu_data.x86_model = 0x55;
	fake_cpu_set_msr(0x4e, 0);
	fake_cpu_set_msr(0x4f, 42);
	cpuinfo_x86 c = boot_cpu_data;
	ppin_setup(&c);
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_INTEL_PPIN));
	EXPECT_EQ(c.ppin, 42u);
	u64 ctl;
	ASSERT_TRUE(fake_cpu_get_msr(0x4e, &ctl));
	EXPECT_EQ(ctl, 2u);

	/* An unlisted model is left alone. */
	boot_cpu_data.x86_model = 0x50;
	fake_cpu_set_msr(0x4e, 0);
	cpuinfo_x86 d = boot_cpu_data;
	ppin_setup(&d);
	EXPECT_FALSE(cpu_has(&d, X86_FEATURE_INTEL_PPIN));
	ASSERT_TRUE(fake_cpu_get_msr(0x4e, &ctl));
	EXPECT_EQ(ctl, 0u);
}

TEST_F(CpuTest, BannerNamesVendorModelAndSignature)
{
	struct {
		const char *vendor_id, *brand;
		u32 sig;
		const char *expected;
	} cases[] = {
		{ "AuthenticAMD", "Zorvo Test Processor", 0x00830f10,
		  "AMD Zorvo Test Processor (family: 0x17, model: 0x31, stepping: 0x0)\n" },
		{ "GenuineIntel", "Intel(R) Something", 0x000906eb,
		  "Intel(R) Something (family: 0x6, model: 0x9e, stepping: 0xb)\n" },
		{ "OddVendorXYZ", "Odd chip", 0x00000543, "OddVendorXYZ Odd chip (family: 0x5, model: 0x4, stepping: 0x3)\n" },
	};
	for (const auto &t : cases) {
		fake_cpu_reset();
		fake_cpu_set_vendor(t.vendor_id, 1);
		fake_cpu_set_cpuid(1, 0, t.sig, 0, 0, 0);
		fake_cpu_set_cpuid(0x80000000, 0, 0x80000004, 0, 0, 0);
		set_brand(t.brand);
		early_cpu_init();
		identify_cpu(&boot_cpu_data);
		std::string log = plain(logged([] { print_cpu_info(&boot_cpu_data); }));
		EXPECT_EQ(log, t.expected);
	}
	/* No model string at all: the family as "N86". */
	cpuinfo_x86 c = boot_cpu_data;
	c.x86_model_id[0] = '\0';
	c.x86_vendor = X86_VENDOR_UNKNOWN;
	c.cpuid_level = -1;
	c.x86 = 4;
	c.x86_model = 1;
	c.x86_stepping = 0;
	EXPECT_EQ(plain(logged([&] { print_cpu_info(&c); })), "486 (family: 0x4, model: 0x1)\n");
}

TEST_F(CpuTest, CapabilityNamesSitAtTheirNumbers)
{
	struct {
		unsigned int n;
		const char *name;
	} cases[] = {
		{ 0 * 32 + 13, "pge" },   { 1 * 32 + 26, "pdpe1gb" },  { 3 * 32 + 20, "nopl" },
		{ 4 * 32 + 31, "hypervisor" }, { 9 * 32 + 20, "smap" }, { 12 * 32 + 17, "fred" },
		{ 16 * 32 + 16, "la57" }, { 18 * 32 + 29, "arch_capabilities" }, { 21 * 32 + 0, "amd_lbr_pmc_freeze" },
	};
	for (const auto &t : cases)
		EXPECT_STREQ(x86_cap_names[t.n], t.name) << t.n;
	for (unsigned int n : { 3u * 32 + 21, 7u * 32 + 16, 12u * 32 + 18, 20u * 32 + 6, 0u * 32 + 10 })
		EXPECT_EQ(x86_cap_names[n], nullptr) << n;
	EXPECT_STREQ(x86_bug_names[X86_BUG_NULL_SEG - NCAPINTS * 32], "null_seg");
	EXPECT_STREQ(x86_bug_names[42], "vmscape");
	EXPECT_EQ(x86_bug_names[9], nullptr);
	EXPECT_EQ(x86_bug_names[39], nullptr);
}

TEST_F(CpuTest, NullSelectorCheck)
{
	struct {
		u8 family;
		bool hypervisor, clears_base_bit;
		bool bug;
	} cases[] = {
		{ 0x17, false, true, false }, /* the CPU says it clears the base */
		{ 0x17, true, false, true },  /* under a hypervisor: assumed not */
		{ 0x19, false, false, true }, /* untested family: assumed not */
	};
	for (const auto &t : cases) {
		cpuinfo_x86 c = {};
		c.x86 = t.family;
		if (t.hypervisor)
			set_cpu_cap(&c, X86_FEATURE_HYPERVISOR);
		if (t.clears_base_bit)
			set_cpu_cap(&c, X86_FEATURE_NULL_SEL_CLR_BASE);
		check_null_seg_clears_base(&c);
		EXPECT_EQ(cpu_has_bug(&c, X86_BUG_NULL_SEG), t.bug) << (int)t.family;
	}
}
