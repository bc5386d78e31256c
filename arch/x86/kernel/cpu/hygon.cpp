// Hygon processors: the vendor record and its set-up operations.
#include "cpu.h"

// Not built yet: Hygon early set-up.
static void early_init_hygon(struct cpuinfo_x86 *)
{
}

// Not built yet: Hygon boot-CPU set-up.
static void bsp_init_hygon(struct cpuinfo_x86 *)
{
}

// Not built yet: Hygon per-CPU set-up.
static void init_hygon(struct cpuinfo_x86 *)
{
}

static void cpu_detect_tlb_hygon(struct cpuinfo_x86 *c)
{
	amd_read_tlb_sizes(c, false);
}

extern "C" const struct cpu_dev hygon_cpu_dev = {
	.c_vendor = "Hygon",
	.c_ident = { "HygonGenuine", nullptr },
	.c_early_init = early_init_hygon,
	.c_bsp_init = bsp_init_hygon,
	.c_init = init_hygon,
	.c_identify = nullptr,
	.c_detect_tlb = cpu_detect_tlb_hygon,
	.c_x86_vendor = X86_VENDOR_HYGON,
};
