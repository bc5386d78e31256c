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

// Not built yet: reading the TLB sizes from the extended leaves.
static void cpu_detect_tlb_amd(struct cpuinfo_x86 *)
{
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
