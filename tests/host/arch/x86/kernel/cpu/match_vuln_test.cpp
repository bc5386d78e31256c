// Model tables: x86_match_cpu, the minimum-microcode check, and the bug classification that the
// vulnerability tables drive.
#include <set>
#include <vector>

#include "cpu_fixture.h"

static void boot_cpu_is(int vendor, int family, int model, int stepping)
{
	boot_cpu_data.x86_vendor = (u8)vendor;
	boot_cpu_data.x86 = (u8)family;
	boot_cpu_data.x86_model = (u8)model;
	boot_cpu_data.x86_stepping = (u8)stepping;
}

TEST_F(CpuTest, MatchReturnsTheFirstAcceptingRow)
{
	static const x86_cpu_id table[] = {
		X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, 0x55, 1),
		X86_MATCH_VENDOR_FAM_MODEL_STEPS(X86_VENDOR_AMD, 0x17, 0x31, X86_STEPPINGS(2, 4), 2),
		X86_MATCH_VENDOR_FEATURE(X86_VENDOR_AMD, X86_FEATURE_AVX, 3),
		X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x17, 4),
		X86_MATCH_FEATURE(X86_FEATURE_NX, 5),
		{},
	};
	struct {
		int vendor, family, model, stepping;
		std::vector<unsigned int> caps;
		unsigned long expected; /* 0: no match */
	} cases[] = {
		{ X86_VENDOR_INTEL, 6, 0x55, 7, {}, 1 },
		{ X86_VENDOR_INTEL, 6, 0x56, 7, {}, 0 },
		{ X86_VENDOR_INTEL, 6, 0x56, 7, { X86_FEATURE_NX }, 5 },
		{ X86_VENDOR_AMD, 0x17, 0x31, 3, {}, 2 },
		{ X86_VENDOR_AMD, 0x17, 0x31, 5, {}, 4 },  /* stepping outside the mask */
		{ X86_VENDOR_AMD, 0x17, 0x31, 1, { X86_FEATURE_AVX }, 3 },
		{ X86_VENDOR_AMD, 0x19, 0x01, 0, {}, 0 },
		{ X86_VENDOR_HYGON, 0x18, 0x00, 0, { X86_FEATURE_AVX }, 0 },
	};
	for (const auto &t : cases) {
		SetUp();
		boot_cpu_is(t.vendor, t.family, t.model, t.stepping);
		for (unsigned int f : t.caps)
			set_cpu_cap(&boot_cpu_data, f);
		const x86_cpu_id *m = x86_match_cpu(table);
		unsigned long got = m ? m->driver_data : 0;
		EXPECT_EQ(got, t.expected) << t.vendor << " " << t.family << " " << t.model;
	}
}

TEST_F(CpuTest, MatchStopsAtTheFirstRowWithoutTheValidFlag)
{
	x86_cpu_id table[] = {
		X86_MATCH_VENDOR_FAM(X86_VENDOR_ANY, 6, 1),
		X86_MATCH_VENDOR_FAM(X86_VENDOR_ANY, 6, 2),
		{},
	};
	boot_cpu_is(X86_VENDOR_INTEL, 6, 1, 0);
	table[0].flags = 0;
	EXPECT_EQ(x86_match_cpu(table), nullptr);
	table[0].flags = X86_CPU_ID_FLAG_ENTRY_VALID;
	table[0].family = 7;
	ASSERT_NE(x86_match_cpu(table), nullptr);
	EXPECT_EQ(x86_match_cpu(table)->driver_data, 2u);
}

TEST_F(CpuTest, MinimumMicrocodeRevision)
{
	static const x86_cpu_desc table[] = {
		{ 6, X86_VENDOR_INTEL, 0x55, 4, 0x2000065 },
		{ 6, X86_VENDOR_INTEL, 0x55, 7, 0x5003006 },
		{ 0x17, X86_VENDOR_AMD, 0x31, 0, 0x8301055 },
		{ 0, 0, 0, 0, 0 },
		{ 6, X86_VENDOR_INTEL, 0x9e, 0xa, 0 }, /* beyond the end marker */
	};
	struct {
		int vendor, family, model, stepping;
		u32 microcode;
		bool ok;
	} cases[] = {
		{ X86_VENDOR_INTEL, 6, 0x55, 4, 0x2000065, true },
		{ X86_VENDOR_INTEL, 6, 0x55, 4, 0x2000064, false },
		{ X86_VENDOR_INTEL, 6, 0x55, 7, 0x5003006, true },
		{ X86_VENDOR_INTEL, 6, 0x55, 5, 0xffffffff, false }, /* stepping listed nowhere */
		{ X86_VENDOR_AMD, 6, 0x55, 4, 0xffffffff, false },   /* other vendor */
		{ X86_VENDOR_AMD, 0x17, 0x31, 0, 0x8301056, true },
		{ X86_VENDOR_INTEL, 6, 0x9e, 0xa, 0xffffffff, false },
	};
	for (const auto &t : cases) {
		boot_cpu_is(t.vendor, t.family, t.model, t.stepping);
		boot_cpu_data.microcode = t.microcode;
		EXPECT_EQ(x86_cpu_has_min_microcode_rev(table), t.ok)
			<< t.family << "/" << t.model << "/" << t.stepping << " " << std::hex << t.microcode;
	}
}

/* The bug flags set on the boot CPU, by name. */
static std::set<std::string> bugs_of_boot_cpu()
{
	std::set<std::string> out;
	for (unsigned int b = 0; b < NBUGINTS * 32; b++)
		if (boot_cpu_has_bug(X86_BUG(b)))
			out.insert(x86_bug_names[b] ? x86_bug_names[b] : std::to_string(b));
	return out;
}

TEST_F(CpuTest, VulnerabilityClassification)
{
	const u32 msr_arch_caps = 0x10a;
	struct {
		const char *what;
		int vendor, family, model, stepping;
		std::vector<unsigned int> caps;
		u64 arch_caps; /* ~0: no MSR */
		std::set<std::string> bugs;
	} cases[] = {
		{ "old AMD: the family row, not the any-family one", X86_VENDOR_AMD, 0x10, 2, 0, {}, ~0ULL,
		  { "spectre_v1", "spectre_v2" } },
		{ "AMD Zen", X86_VENDOR_AMD, 0x17, 0x31, 0, {}, ~0ULL,
		  { "spectre_v1", "spectre_v2", "spec_store_bypass", "retbleed", "smt_rsb", "srso", "vmscape" } },
		{ "AMD Zen without SSB or branch confusion", X86_VENDOR_AMD, 0x17, 0x31, 0,
		  { X86_FEATURE_AMD_SSB_NO, X86_FEATURE_AMD_BTC_NO, X86_FEATURE_SRSO_NO }, ~0ULL,
		  { "spectre_v1", "spectre_v2", "smt_rsb", "vmscape" } },
		{ "AMD Zen 3 under a hypervisor", X86_VENDOR_AMD, 0x19, 0x01, 0,
		  { X86_FEATURE_HYPERVISOR, X86_FEATURE_AMD_IBPB }, ~0ULL,
		  { "spectre_v1", "spectre_v2", "spec_store_bypass", "srso", "tsa", "ibpb_no_ret" } },
		{ "Intel model 0x55 stepping 5", X86_VENDOR_INTEL, 6, 0x55, 5, {}, ~0ULL,
		  { "spectre_v1", "spectre_v2", "spec_store_bypass", "mds", "swapgs", "mmio_stale_data", "retbleed",
		    "cpu_meltdown", "l1tf", "itlb_multihit", "vmscape" } },
		{ "Intel model 0x55 stepping 6", X86_VENDOR_INTEL, 6, 0x55, 6, { X86_FEATURE_AVX }, ~0ULL,
		  { "spectre_v1", "spectre_v2", "spec_store_bypass", "mds", "swapgs", "mmio_stale_data", "retbleed",
		    "gds", "its", "cpu_meltdown", "l1tf", "itlb_multihit", "vmscape" } },
		{ "Intel model 0x55 with architectural immunities", X86_VENDOR_INTEL, 6, 0x55, 6,
		  { X86_FEATURE_ARCH_CAPABILITIES, X86_FEATURE_AVX },
		  (1ULL << 0) | (1ULL << 4) | (1ULL << 5) | (1ULL << 6) | (1ULL << 26) | (1ULL << 62),
		  { "spectre_v1", "spectre_v2", "swapgs", "mmio_stale_data", "retbleed", "vmscape" } },
		{ "Intel family 5", X86_VENDOR_INTEL, 5, 2, 0, {}, ~0ULL, { "itlb_multihit" } },
		{ "Intel atom without speculation", X86_VENDOR_INTEL, 6, 0x36, 0, {}, ~0ULL, {} },
		{ "Zhaoxin", X86_VENDOR_ZHAOXIN, 7, 0x3b, 0, {}, ~0ULL,
		  { "spectre_v1", "spec_store_bypass", "mds", "cpu_meltdown", "l1tf", "itlb_multihit" } },
		{ "enhanced IBRS from the MSR", X86_VENDOR_INTEL, 6, 0x96, 0, { X86_FEATURE_ARCH_CAPABILITIES },
		  (1ULL << 1),
		  { "spectre_v1", "spectre_v2", "spec_store_bypass", "mds", "swapgs", "mmio_stale_data", "rfds", "bhi",
		    "cpu_meltdown", "l1tf", "itlb_multihit" } },
	};
	for (const auto &t : cases) {
		SetUp();
		fake_cpu_reset();
		boot_cpu_is(t.vendor, t.family, t.model, t.stepping);
		for (unsigned int f : t.caps)
			set_cpu_cap(&boot_cpu_data, f);
		if (t.arch_caps != ~0ULL)
			fake_cpu_set_msr(msr_arch_caps, t.arch_caps);
		set_vuln_bug_bits(&boot_cpu_data);
		EXPECT_EQ(bugs_of_boot_cpu(), t.bugs) << t.what;
		/* Bugs are forced: every later probe keeps them. */
		for (unsigned int w = NCAPINTS; w < NR_CAP_WORDS; w++)
			EXPECT_EQ(forced_set_caps[w], boot_cpu_data.x86_capability[w]) << t.what;
	}
}
