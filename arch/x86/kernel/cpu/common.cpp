// Identification of each processor: vendor, signature, capability words, address sizes and model
// string, the override sets that make boot-time decisions stick on every later probe, and the
// boot options that clear capabilities.
#include <zorvo/bug.h>
#include <zorvo/ctype.h>
#include <zorvo/delay.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/kstrtox.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <asm/cpu_device_id.h>
#include <asm/archrandom.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/processor-flags.h>
#include <asm/current.h>
#include <asm/percpu.h>
#include "cpu.h"
#include <asm/apic.h>


#define MSR_IA32_ARCH_CAPABILITIES 0x0000010a
#define MSR_PPIN_CTL 0x0000004e
#define MSR_PPIN 0x0000004f
#define MSR_AMD_PPIN_CTL 0xc00102f0
#define MSR_AMD_PPIN 0xc00102f1

#define X86_CR4_UMIP (1UL << 11)
#define X86_CR4_SMEP (1UL << 20)
#define X86_CR4_SMAP (1UL << 21)

extern "C" {
struct cpuinfo_x86 boot_cpu_data;
struct cpuinfo_x86 cpu_info;

u32 forced_clear_caps[NCAPINTS + NBUGINTS] __aligned(8);
u32 forced_set_caps[NCAPINTS + NBUGINTS] __aligned(8);

const struct cpu_dev *cpu_dev_table[X86_VENDOR_NUM];
const struct cpu_dev *cpu_vendor_dev = &default_cpu_dev;

u16 tlb_lli_4k[NR_INFO], tlb_lli_2m[NR_INFO], tlb_lli_4m[NR_INFO];
u16 tlb_lld_4k[NR_INFO], tlb_lld_2m[NR_INFO], tlb_lld_4m[NR_INFO], tlb_lld_1g[NR_INFO];
bool rdrand_force;

// Not built yet: instruction patching, which sets this once it has run.
__weak bool alternatives_applied;
}

/* The vendor records in the order they are tried. */
static const struct cpu_dev *const x86_vendor_devs[] = {
	&intel_cpu_dev, &amd_cpu_dev, &hygon_cpu_dev, &centaur_cpu_dev, &zhaoxin_cpu_dev,
};

extern "C" const struct cpu_dev default_cpu_dev = {
	.c_vendor = "Unknown",
	.c_ident = { nullptr, nullptr },
	.c_early_init = nullptr,
	.c_bsp_init = nullptr,
	.c_init = cpu_detect_cache_sizes,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_UNKNOWN,
};

/* ---- Capability overrides ------------------------------------------------------------------ */

extern "C" void apply_cap_overrides(struct cpuinfo_x86 *c)
{
	for (int i = 0; i < NCAPINTS + NBUGINTS; i++)
		c->x86_capability[i] = (c->x86_capability[i] & ~forced_clear_caps[i]) | forced_set_caps[i];
}

extern "C" void force_cpu_cap(unsigned int feature)
{
	if (WARN_ON(feature >= NR_CAP_BITS))
		return;
	/* Code patched for the old value would not follow the change. */
	WARN_ON(alternatives_applied && !boot_cpu_has(feature));
	set_cpu_cap(&boot_cpu_data, feature);
	__cap_set(forced_set_caps, feature);
}

/* ---- Probe steps --------------------------------------------------------------------------- */

extern "C" void cpu_detect(struct cpuinfo_x86 *c)
{
	u32 eax, ebx, ecx, edx;

	cpuid(0, &eax, &ebx, &ecx, &edx);
	c->cpuid_level = (int)eax;
	memcpy(&c->x86_vendor_id[0], &ebx, 4);
	memcpy(&c->x86_vendor_id[4], &edx, 4);
	memcpy(&c->x86_vendor_id[8], &ecx, 4);
	memset(&c->x86_vendor_id[12], 0, sizeof(c->x86_vendor_id) - 12);

	c->x86 = 4;
	if (c->cpuid_level >= 1) {
		u32 tfms, misc, junk, cap0;
		cpuid(1, &tfms, &misc, &junk, &cap0);
		c->x86 = (u8)x86_family(tfms);
		c->x86_model = (u8)x86_model(tfms);
		c->x86_stepping = (u8)x86_stepping(tfms);
		if (cap0 & (1U << 19)) {
			c->x86_clflush_size = (u16)(((misc >> 8) & 0xff) * 8);
			c->x86_cache_alignment = c->x86_clflush_size;
		}
	}
}

extern "C" void get_cpu_vendor(struct cpuinfo_x86 *c)
{
	static bool warned;
	const char *v = c->x86_vendor_id;

	for (int i = 0; i < X86_VENDOR_NUM && cpu_dev_table[i]; i++) {
		const struct cpu_dev *d = cpu_dev_table[i];
		if (!strcmp(v, d->c_ident[0]) || (d->c_ident[1] && !strcmp(v, d->c_ident[1]))) {
			cpu_vendor_dev = d;
			c->x86_vendor = (u8)d->c_x86_vendor;
			return;
		}
	}
	if (!warned) {
		warned = true;
		pr_err("CPU: vendor_id '%s' unknown, using generic init.\nCPU: Your system may be unstable.\n", v);
	}
	c->x86_vendor = X86_VENDOR_UNKNOWN;
	cpu_vendor_dev = &default_cpu_dev;
}

/* IBRS, IBPB, STIBP and SSBD come as Intel or AMD bits; both kinds map onto one set of names. */
static void synthesize_spec_ctrl(struct cpuinfo_x86 *c)
{
	if (cpu_has(c, X86_FEATURE_SPEC_CTRL)) {
		set_cpu_cap(c, X86_FEATURE_IBRS);
		set_cpu_cap(c, X86_FEATURE_IBPB);
		set_cpu_cap(c, X86_FEATURE_MSR_SPEC_CTRL);
	}
	if (cpu_has(c, X86_FEATURE_INTEL_STIBP))
		set_cpu_cap(c, X86_FEATURE_STIBP);
	if (cpu_has(c, X86_FEATURE_SPEC_CTRL_SSBD) || cpu_has(c, X86_FEATURE_VIRT_SSBD))
		set_cpu_cap(c, X86_FEATURE_SSBD);
	if (cpu_has(c, X86_FEATURE_AMD_IBRS)) {
		set_cpu_cap(c, X86_FEATURE_IBRS);
		set_cpu_cap(c, X86_FEATURE_MSR_SPEC_CTRL);
	}
	if (cpu_has(c, X86_FEATURE_AMD_IBPB))
		set_cpu_cap(c, X86_FEATURE_IBPB);
	if (cpu_has(c, X86_FEATURE_AMD_STIBP)) {
		set_cpu_cap(c, X86_FEATURE_STIBP);
		set_cpu_cap(c, X86_FEATURE_MSR_SPEC_CTRL);
	}
	if (cpu_has(c, X86_FEATURE_AMD_SSBD)) {
		set_cpu_cap(c, X86_FEATURE_SSBD);
		set_cpu_cap(c, X86_FEATURE_MSR_SPEC_CTRL);
		clear_cpu_cap(c, X86_FEATURE_VIRT_SSBD);
	}
}

extern "C" void get_cpu_cap(struct cpuinfo_x86 *c)
{
	u32 eax, ebx, ecx, edx;

	if (c->cpuid_level >= 1) {
		cpuid(1, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_1_ECX] = ecx;
		c->x86_capability[CPUID_1_EDX] = edx;
	}
	if (c->cpuid_level >= 6)
		c->x86_capability[CPUID_6_EAX] = cpuid_reg(6, CPUID_EAX);
	if (c->cpuid_level >= 7) {
		cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_7_0_EBX] = ebx;
		c->x86_capability[CPUID_7_ECX] = ecx;
		c->x86_capability[CPUID_7_EDX] = edx;
		if (eax) {
			cpuid_count(7, 1, &eax, &ebx, &ecx, &edx);
			c->x86_capability[CPUID_7_1_EAX] = eax;
		}
	}
	if (c->cpuid_level >= 0xd) {
		cpuid_count(0xd, 1, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_D_1_EAX] = eax;
	}

	eax = cpuid_reg(0x80000000, CPUID_EAX);
	c->extended_cpuid_level = (eax & 0xffff0000) == 0x80000000 ? eax : 0;
	u32 xlvl = c->extended_cpuid_level;
	if (xlvl >= 0x80000001) {
		cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_8000_0001_ECX] = ecx;
		c->x86_capability[CPUID_8000_0001_EDX] = edx;
	}
	if (xlvl >= 0x80000007) {
		cpuid(0x80000007, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_8000_0007_EBX] = ebx;
		c->x86_power = (int)edx;
	}
	if (xlvl >= 0x80000008)
		c->x86_capability[CPUID_8000_0008_EBX] = cpuid_reg(0x80000008, CPUID_EBX);
	if (xlvl >= 0x8000000a)
		c->x86_capability[CPUID_8000_000A_EDX] = cpuid_reg(0x8000000a, CPUID_EDX);
	if (xlvl >= 0x8000001f)
		c->x86_capability[CPUID_8000_001F_EAX] = cpuid_reg(0x8000001f, CPUID_EAX);
	if (xlvl >= 0x80000021)
		c->x86_capability[CPUID_8000_0021_EAX] = cpuid_reg(0x80000021, CPUID_EAX);

	init_scattered_cpuid_features(c);
	synthesize_spec_ctrl(c);
	apply_cap_overrides(c);
}

extern "C" void get_cpu_address_sizes(struct cpuinfo_x86 *c)
{
	if (cpu_has(c, X86_FEATURE_CPUID) && c->extended_cpuid_level >= 0x80000008) {
		u32 eax = cpuid_reg(0x80000008, CPUID_EAX);
		c->x86_phys_bits = (u8)(eax & 0xff);
		c->x86_virt_bits = (u8)((eax >> 8) & 0xff);
		if (!c->x86_clflush_size)
			c->x86_clflush_size = 32;
	} else {
		c->x86_clflush_size = 64;
		c->x86_phys_bits = 36;
		c->x86_virt_bits = 48;
	}
	c->x86_cache_bits = c->x86_phys_bits;
	c->x86_cache_alignment = c->x86_clflush_size;
}

/*
 * Brand string from leaves 0x80000002-4. Leading spaces go; the string ends after its last
 * non-white-space character. A string of blanks only keeps its first blank.
 */
static void read_brand_string(struct cpuinfo_x86 *c)
{
	if (c->extended_cpuid_level < 0x80000004)
		return;

	u32 v[12];
	cpuid(0x80000002, &v[0], &v[1], &v[2], &v[3]);
	cpuid(0x80000003, &v[4], &v[5], &v[6], &v[7]);
	cpuid(0x80000004, &v[8], &v[9], &v[10], &v[11]);
	memcpy(c->x86_model_id, v, sizeof(v));
	c->x86_model_id[48] = '\0';

	char *p = c->x86_model_id, *q = p, *last = p;
	while (*p == ' ')
		p++;
	while (*p) {
		if (!isspace((unsigned char)*p))
			last = q;
		*q++ = *p++;
	}
	last[1] = '\0';
}

extern "C" void cpu_detect_cache_sizes(struct cpuinfo_x86 *c)
{
	u32 eax, ebx, ecx, edx;

	if (c->extended_cpuid_level < 0x80000005)
		return;
	cpuid(0x80000005, &eax, &ebx, &ecx, &edx);
	c->x86_cache_size = (ecx >> 24) + (edx >> 24);
	c->x86_tlbsize = 0;

	if (c->extended_cpuid_level < 0x80000006)
		return;
	cpuid(0x80000006, &eax, &ebx, &ecx, &edx);
	c->x86_cache_size = ecx >> 16;
	c->x86_tlbsize += (int)(((ebx >> 16) & 0xfff) + (ebx & 0xfff));
}

/* ---- Boot options -------------------------------------------------------------------------- */

/*
 * Finds the last word "option" or "option=value" of the boot command line (words are separated
 * by white space; double quotes group). Returns -1 when absent, else the value's length (0 for a
 * bare word), copying at most size - 1 bytes of the value into buf.
 */
static int boot_option_value(const char *option, char *buf, int size)
{
	const char *s = boot_cmdline;
	size_t olen = strlen(option);
	int found = -1;

	while (*s) {
		while (*s && isspace((unsigned char)*s))
			s++;
		if (!*s)
			break;
		const char *word = s;
		bool quoted = false;
		while (*s && (quoted || !isspace((unsigned char)*s))) {
			if (*s == '"')
				quoted = !quoted;
			s++;
		}
		size_t wlen = (size_t)(s - word);
		if (wlen < olen || strncmp(word, option, olen))
			continue;
		if (wlen == olen) {
			found = 0;
			if (size > 0)
				buf[0] = '\0';
		} else if (word[olen] == '=') {
			const char *val = word + olen + 1;
			size_t vlen = wlen - olen - 1;
			if (vlen >= 2 && val[0] == '"' && val[vlen - 1] == '"') {
				val++;
				vlen -= 2;
			}
			found = (int)vlen;
			if (size > 0) {
				size_t n = vlen < (size_t)size - 1 ? vlen : (size_t)size - 1;
				memcpy(buf, val, n);
				buf[n] = '\0';
			}
		}
	}
	return found;
}

static void parse_clearcpuid(char *arg)
{
	bool cleared = false;

	pr_info("Clearing CPUID bits:");
	for (char *opt = arg; opt;) {
		char *next = strchr(opt, ',');
		if (next)
			*next++ = '\0';

		unsigned int bit;
		if (!kstrtouint(opt, 10, &bit)) {
			/* Bug flags and numbers past the feature words are not for clearing. */
			if (bit < NCAPINTS * 32) {
				if (x86_cap_names[bit])
					pr_cont(" %s", x86_cap_names[bit]);
				else
					pr_cont(" %u:%u", bit >> 5, bit & 31);
				setup_clear_cpu_cap(bit);
				cleared = true;
			}
		} else {
			bool found = false;
			for (bit = 0; bit < NCAPINTS * 32; bit++) {
				if (x86_cap_names[bit] && !strcmp(x86_cap_names[bit], opt)) {
					pr_cont(" %s", opt);
					setup_clear_cpu_cap(bit);
					cleared = true;
					found = true;
					break;
				}
			}
			if (!found)
				pr_cont(" (unknown: %s)", opt);
		}
		opt = next;
	}
	pr_cont("\n");
	if (cleared)
		add_taint(TAINT_CPU_OUT_OF_SPEC, LOCKDEP_STILL_OK);
}

/* Options read straight from the boot command line, before the parameter parser runs. */
static void cpu_parse_early_param(void)
{
	char arg[128];

	if (boot_option_value("noxsave", arg, sizeof(arg)) == 0)
		setup_clear_cpu_cap(X86_FEATURE_XSAVE);
	if (boot_option_value("noxsaveopt", arg, sizeof(arg)) == 0)
		setup_clear_cpu_cap(X86_FEATURE_XSAVEOPT);
	if (boot_option_value("noxsaves", arg, sizeof(arg)) == 0)
		setup_clear_cpu_cap(X86_FEATURE_XSAVES);
	if (boot_option_value("nousershstk", arg, sizeof(arg)) == 0)
		setup_clear_cpu_cap(X86_FEATURE_USER_SHSTK);

	/* FRED stays off unless asked for with "fred=on". */
	if (boot_option_value("fred", arg, sizeof(arg)) != 2 || strcmp(arg, "on"))
		setup_clear_cpu_cap(X86_FEATURE_FRED);

	int len = boot_option_value("clearcpuid", arg, sizeof(arg));
	if (len > 0)
		parse_clearcpuid(arg);
}

/* Done in the early pass; the main pass only needs to know the word is taken. */
static int __init __maybe_unused setup_clearcpuid(char *)
{
	return 1;
}
__setup("clearcpuid=", setup_clearcpuid);

static int __init __maybe_unused x86_nopcid_setup(char *s)
{
	if (s)
		return -EINVAL;
	if (!boot_cpu_has(X86_FEATURE_PCID))
		return 0;
	setup_clear_cpu_cap(X86_FEATURE_PCID);
	pr_info("nopcid: PCID feature disabled\n");
	return 0;
}
early_param("nopcid", x86_nopcid_setup);

static int __init __maybe_unused x86_noinvpcid_setup(char *s)
{
	if (s)
		return -EINVAL;
	if (!boot_cpu_has(X86_FEATURE_INVPCID))
		return 0;
	setup_clear_cpu_cap(X86_FEATURE_INVPCID);
	pr_info("noinvpcid: INVPCID feature disabled\n");
	return 0;
}
early_param("noinvpcid", x86_noinvpcid_setup);

static int __init __maybe_unused x86_nofsgsbase_setup(char *arg)
{
	if (arg && *arg)
		return 0;
	if (boot_cpu_has(X86_FEATURE_FSGSBASE)) {
		setup_clear_cpu_cap(X86_FEATURE_FSGSBASE);
		pr_info("FSGSBASE disabled via kernel command line\n");
	}
	return 1;
}
__setup("nofsgsbase", x86_nofsgsbase_setup);

static int __init __maybe_unused nosgx(char *)
{
	setup_clear_cpu_cap(X86_FEATURE_SGX);
	return 0;
}
early_param("nosgx", nosgx);

static int __init __maybe_unused rdrand_cmdline(char *str)
{
	if (!str || strcmp(str, "force"))
		return -EINVAL;
	rdrand_force = true;
	return 0;
}
early_param("rdrand", rdrand_cmdline);

/* ---- RDRAND self-test and PPIN ------------------------------------------------------------- */

#define SANITY_CHECK_LOOPS 8
#define RDRAND_RETRY_LOOPS 10

extern "C" void x86_init_rdrand(struct cpuinfo_x86 *c)
{
	unsigned long sample, prev = 0;
	bool failure = false;
	int changes = 0;

	if (!cpu_has(c, X86_FEATURE_RDRAND))
		return;

	for (int i = 0; i < SANITY_CHECK_LOOPS; i++) {
		int tries = 0;
		while (tries < RDRAND_RETRY_LOOPS && !rdrand_long(&sample))
			tries++;
		if (tries == RDRAND_RETRY_LOOPS) {
			failure = true;
			break;
		}
		if (i > 0 && sample != prev)
			changes++;
		prev = sample;
	}
	/* A generator stuck on a few values passes the carry check but not this one. */
	if (!failure && changes < 5)
		failure = true;
	if (failure) {
		clear_cpu_cap(c, X86_FEATURE_RDRAND);
		clear_cpu_cap(c, X86_FEATURE_RDSEED);
		pr_emerg("RDRAND is not reliable on this platform; disabling.\n");
	}
}

struct ppin_info {
	int feature;
	int msr_ppin_ctl;
	int msr_ppin;
};

enum { PPIN_INTEL, PPIN_AMD };

static const struct ppin_info ppin_infos[] = {
	{ X86_FEATURE_INTEL_PPIN, MSR_PPIN_CTL, MSR_PPIN },              /* PPIN_INTEL */
	{ X86_FEATURE_AMD_PPIN, (int)MSR_AMD_PPIN_CTL, (int)MSR_AMD_PPIN }, /* PPIN_AMD */
};

/* driver_data: index into ppin_infos. */
static const struct x86_cpu_id ppin_match_table[] = {
	X86_MATCH_FEATURE(X86_FEATURE_AMD_PPIN, PPIN_AMD),
	X86_MATCH_FEATURE(X86_FEATURE_INTEL_PPIN, PPIN_INTEL),
	X86_MATCH_INTEL_FAM6_MODEL(0x3e, PPIN_INTEL),
	X86_MATCH_INTEL_FAM6_MODEL(0x3f, PPIN_INTEL),
	X86_MATCH_INTEL_FAM6_MODEL(0x56, PPIN_INTEL),
	X86_MATCH_INTEL_FAM6_MODEL(0x4f, PPIN_INTEL),
	X86_MATCH_INTEL_FAM6_MODEL(0x55, PPIN_INTEL),
	X86_MATCH_INTEL_FAM6_MODEL(0x6a, PPIN_INTEL),
	X86_MATCH_INTEL_FAM6_MODEL(0x6c, PPIN_INTEL),
	X86_MATCH_INTEL_FAM6_MODEL(0x8f, PPIN_INTEL),
	X86_MATCH_INTEL_FAM6_MODEL(0xcf, PPIN_INTEL),
	X86_MATCH_INTEL_FAM6_MODEL(0x57, PPIN_INTEL),
	X86_MATCH_INTEL_FAM6_MODEL(0x85, PPIN_INTEL),
	{},
};

extern "C" void ppin_setup(struct cpuinfo_x86 *c)
{
	const struct x86_cpu_id *id = x86_match_cpu(ppin_match_table);
	if (!id)
		return;

	const struct ppin_info *info = &ppin_infos[id->driver_data];
	u32 ctl = (u32)info->msr_ppin_ctl;
	u64 val;

	/* Unreadable, or locked with PPIN off (bits 1:0 = 01). */
	if (rdmsrl_safe(ctl, &val) || (val & 3) == 1)
		goto clear_ppin;
	if (!(val & 2)) {
		wrmsrl_safe(ctl, val | 2);
		if (rdmsrl_safe(ctl, &val))
			goto clear_ppin;
	}
	if (val & 2) {
		rdmsrl((u32)info->msr_ppin, c->ppin);
		set_cpu_cap(c, (unsigned int)info->feature);
		return;
	}
clear_ppin:
	clear_cpu_cap(c, (unsigned int)info->feature);
}

/* ---- Identification ------------------------------------------------------------------------ */


extern "C" void __init early_cpu_init(void)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;

	for (size_t i = 0; i < ARRAY_SIZE(x86_vendor_devs) && i < X86_VENDOR_NUM; i++)
		cpu_dev_table[i] = x86_vendor_devs[i];

	memset(c->x86_capability, 0, sizeof(c->x86_capability));
	c->extended_cpuid_level = 0;

	cpu_detect(c);
	get_cpu_vendor(c);
	intel_unlock_cpuid_leafs(c);
	get_cpu_cap(c);
	force_cpu_cap(X86_FEATURE_CPUID);
	get_cpu_address_sizes(c);
	cpu_parse_early_param();
	cpu_init_topology(c);
	if (cpu_vendor_dev->c_early_init)
		cpu_vendor_dev->c_early_init(c);
	c->cpu_index = 0;
	filter_cpuid_features(c, false);
	if (cpu_vendor_dev->c_bsp_init)
		cpu_vendor_dev->c_bsp_init(c);
	force_cpu_cap(X86_FEATURE_ALWAYS);
	set_vuln_bug_bits(c);
	sld_setup(c);
	/* The kernel runs with 4-level paging only. */
	setup_clear_cpu_cap(X86_FEATURE_LA57);
	set_cpu_cap(c, X86_FEATURE_NOPL);
	__cap_set(forced_set_caps, X86_FEATURE_NOPL);
	percpu_has_cmpxchg16b = cpu_has(c, X86_FEATURE_CX16);
}

extern "C" void identify_cpu(struct cpuinfo_x86 *c)
{
	c->loops_per_jiffy = loops_per_jiffy;
	c->x86_cache_size = 0;
	c->x86_vendor = X86_VENDOR_UNKNOWN;
	c->x86_model = 0;
	c->x86_stepping = 0;
	c->x86_vendor_id[0] = '\0';
	c->x86_model_id[0] = '\0';
	c->x86_clflush_size = 64;
	c->x86_phys_bits = 36;
	c->x86_virt_bits = 48;
	c->x86_cache_alignment = 64;
	memset(c->x86_capability, 0, sizeof(c->x86_capability));
	memset(c->vmx_capability, 0, sizeof(c->vmx_capability));
	c->extended_cpuid_level = 0;

	cpu_detect(c);
	get_cpu_vendor(c);
	intel_unlock_cpuid_leafs(c);
	get_cpu_cap(c);
	get_cpu_address_sizes(c);
	read_brand_string(c);
	cpu_parse_topology(c);
	if (cpu_vendor_dev->c_identify)
		cpu_vendor_dev->c_identify(c);
	apply_cap_overrides(c);

	/* AMD and Hygon clear this again in their set-up. */
	set_cpu_cap(c, X86_FEATURE_APIC_MSRS_FENCE);
	if (cpu_vendor_dev->c_init)
		cpu_vendor_dev->c_init(c);

	if (cpu_has(c, X86_FEATURE_SMEP))
		cr4_set_bits(X86_CR4_SMEP);
	/* With SMAP on, a stray AC flag would let the kernel touch user memory unchecked. */
	BUG_ON(native_save_fl() & X86_EFLAGS_AC);
	if (cpu_has(c, X86_FEATURE_SMAP))
		cr4_set_bits(X86_CR4_SMAP);

	if (boot_cpu_has(X86_FEATURE_UMIP) && cpu_has(c, X86_FEATURE_UMIP)) {
		static bool umip_reported;
		cr4_set_bits(X86_CR4_UMIP);
		if (!umip_reported) {
			umip_reported = true;
			pr_info("x86/cpu: User Mode Instruction Prevention (UMIP) activated\n");
		}
	} else {
		cr4_clear_bits(X86_CR4_UMIP);
	}

	filter_cpuid_features(c, true);
	if (!c->x86_model_id[0])
		snprintf(c->x86_model_id, sizeof(c->x86_model_id), "%02x/%02x", c->x86, c->x86_model);
	x86_init_rdrand(c);
	apply_cap_overrides(c);

	if (c != &boot_cpu_data) {
		/* The boot record keeps what every CPU has, and every CPU inherits the boot CPU's bugs. */
		for (int i = 0; i < NCAPINTS; i++)
			boot_cpu_data.x86_capability[i] &= c->x86_capability[i];
		for (int i = NCAPINTS; i < NCAPINTS + NBUGINTS; i++)
			c->x86_capability[i] |= boot_cpu_data.x86_capability[i];
	}

	ppin_setup(c);
	mcheck_cpu_init(c);
}

extern "C" void identify_secondary_cpu(struct cpuinfo_x86 *c)
{
	BUG_ON(c == &boot_cpu_data);
	identify_cpu(c);
	x86_spec_ctrl_setup_ap();
	update_srbds_msr();
	if (boot_cpu_has_bug(X86_BUG_GDS))
		update_gds_msr();
	tsx_ap_init();
}

extern "C" void __init arch_cpu_finalize_init(void)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;

	identify_cpu(c);
	if (cpu_vendor_dev->c_detect_tlb)
		cpu_vendor_dev->c_detect_tlb(c);
	pr_info("Last level iTLB entries: 4KB %d, 2MB %d, 4MB %d\n", tlb_lli_4k[ENTRIES],
	        tlb_lli_2m[ENTRIES], tlb_lli_4m[ENTRIES]);
	pr_info("Last level dTLB entries: 4KB %d, 2MB %d, 4MB %d, 1GB %d\n", tlb_lld_4k[ENTRIES],
	        tlb_lld_2m[ENTRIES], tlb_lld_4m[ENTRIES], tlb_lld_1g[ENTRIES]);

	setup_cr_pinning();
	tsx_init();
	/* Not built yet: the paravirtual operations table (LKGS as the GS-index loader). */
	/* Not built yet: idle-routine selection and the SMT thread count of the generic CPU code. */
	cpu_select_mitigations();
	arch_smt_update();
	/* Not built yet: FPU set-up of the system and of this CPU. */

	cpu_info = boot_cpu_data;
	cpu_info.initialized = 1;

	/* Not built yet: instruction patching, the user-pointer limit constant, splitting the first
	 * 2 MiB of the direct map without 1 GiB pages, and memory-encryption set-up. */
}

/* ---- Later checks and reports -------------------------------------------------------------- */

extern "C" u64 x86_read_arch_cap_msr(void)
{
	u64 val = 0;

	if (boot_cpu_has(X86_FEATURE_ARCH_CAPABILITIES))
		rdmsrl(MSR_IA32_ARCH_CAPABILITIES, val);
	return val;
}

extern "C" void store_cpu_caps(struct cpuinfo_x86 *curr_info)
{
	u32 eax, ebx, ecx, edx;

	cpuid(0, &eax, &ebx, &ecx, &edx);
	curr_info->cpuid_level = (int)eax;
	memcpy(curr_info->x86_capability, boot_cpu_data.x86_capability, sizeof(curr_info->x86_capability));
	get_cpu_cap(curr_info);
}

extern "C" void microcode_check(struct cpuinfo_x86 *prev_info)
{
	struct cpuinfo_x86 curr_info;

	/* Not built yet: the performance-monitoring microcode check. */
	amd_check_microcode();
	memset(&curr_info, 0, sizeof(curr_info));
	store_cpu_caps(&curr_info);
	if (!memcmp(&prev_info->x86_capability, &curr_info.x86_capability, sizeof(prev_info->x86_capability)))
		return;
	pr_warn("x86/CPU: CPU features have changed after loading microcode, but might not take effect.\n");
	pr_warn("x86/CPU: Please consider either early loading through initrd/built-in or a potential BIOS update.\n");
}

extern "C" void print_cpu_info(struct cpuinfo_x86 *c)
{
	const char *vendor = nullptr;

	if (c->x86_vendor < X86_VENDOR_NUM)
		vendor = cpu_vendor_dev->c_vendor;
	else if (c->cpuid_level >= 0)
		vendor = c->x86_vendor_id;

	if (vendor && !strstr(c->x86_model_id, vendor))
		pr_cont("%s ", vendor);
	if (c->x86_model_id[0])
		pr_cont("%s", c->x86_model_id);
	else
		pr_cont("%d86", c->x86);
	pr_cont(" (family: 0x%x, model: 0x%x", c->x86, c->x86_model);
	if (c->x86_stepping || c->cpuid_level >= 0)
		pr_cont(", stepping: 0x%x)\n", c->x86_stepping);
	else
		pr_cont(")\n");
}

extern "C" void check_null_seg_clears_base(struct cpuinfo_x86 *c)
{
	if (cpu_has(c, X86_FEATURE_NULL_SEL_CLR_BASE))
		return;
	/* Only families 0x17 and 0x18 on bare metal are known to keep the base; test those. */
	if (cpu_has(c, X86_FEATURE_HYPERVISOR) || (c->x86 != 0x17 && c->x86 != 0x18)) {
		set_cpu_bug(c, X86_BUG_NULL_SEG);
		return;
	}
	u64 old, now;
	rdmsrl(MSR_FS_BASE, old);
	wrmsrl(MSR_FS_BASE, 1);
	loadsegment(fs, 0);
	rdmsrl(MSR_FS_BASE, now);
	wrmsrl(MSR_FS_BASE, old);
	if (now)
		set_cpu_bug(c, X86_BUG_NULL_SEG);
}

extern "C" void arch_smt_update(void)
{
	cpu_bugs_smt_update();
	apic_smt_update();
}
