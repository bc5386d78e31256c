// AMD processors: the vendor record and its set-up operations.
#include "cpu.h"

// Not built yet: AMD early set-up (TSC, Zen detection, errata flags).
static void early_init_amd(struct cpuinfo_x86 *)
{
}

// Not built yet: AMD boot-CPU set-up.
static void bsp_init_amd(struct cpuinfo_x86 *)
{
}

// Not built yet: AMD per-CPU set-up (errata, cache sizes, the null-selector check, fences).
static void init_amd(struct cpuinfo_x86 *)
{
}

void amd_read_tlb_sizes(struct cpuinfo_x86 *c, bool family_quirks)
{
	u32 eax, ebx, ecx, edx;
	u32 mask = 0xfff;

	if (c->extended_cpuid_level < 0x80000006)
		return;
	cpuid(0x80000006, &eax, &ebx, &ecx, &edx);
	tlb_lld_4k[ENTRIES] = (u16)((ebx >> 16) & mask);
	tlb_lli_4k[ENTRIES] = (u16)(ebx & mask);

	// Family 0xF has no large-page counts in the L2 leaf: they sit in the L1 leaf, 8 bits wide.
	if (family_quirks && c->x86 == 0xf) {
		cpuid(0x80000005, &eax, &ebx, &ecx, &edx);
		mask = 0xff;
	}
	if ((eax >> 16) & mask)
		tlb_lld_2m[ENTRIES] = (u16)((eax >> 16) & mask);
	else
		tlb_lld_2m[ENTRIES] = (u16)((cpuid_reg(0x80000005, 0) >> 16) & 0xff);
	// A 4 MiB page takes two 2 MiB entries.
	tlb_lld_4m[ENTRIES] = tlb_lld_2m[ENTRIES] >> 1;

	if (eax & mask)
		tlb_lli_2m[ENTRIES] = (u16)(eax & mask);
	else if (family_quirks && c->x86 == 0x15 && c->x86_model <= 0x1f)
		tlb_lli_2m[ENTRIES] = 1024; // these models report none but have them
	else
		tlb_lli_2m[ENTRIES] = (u16)(cpuid_reg(0x80000005, 0) & 0xff);
	tlb_lli_4m[ENTRIES] = tlb_lli_2m[ENTRIES] >> 1;
}

static void cpu_detect_tlb_amd(struct cpuinfo_x86 *c)
{
	if (c->x86 < 0xf)
		return;
	amd_read_tlb_sizes(c, true);
}

// Not built yet: the AMD check of capabilities after a late microcode load.
extern "C" void amd_check_microcode(void)
{
}

extern "C" const struct cpu_dev amd_cpu_dev = {
	.c_vendor = "AMD",
	.c_ident = { "AuthenticAMD", nullptr },
	.c_early_init = early_init_amd,
	.c_bsp_init = bsp_init_amd,
	.c_init = init_amd,
	.c_identify = nullptr,
	.c_detect_tlb = cpu_detect_tlb_amd,
	.c_x86_vendor = X86_VENDOR_AMD,
};
