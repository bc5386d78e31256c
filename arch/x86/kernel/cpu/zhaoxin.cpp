// Zhaoxin processors: the vendor record and its set-up operations.
#include "cpu.h"

// Not built yet: Zhaoxin early set-up.
static void early_init_zhaoxin(struct cpuinfo_x86 *)
{
}

// Not built yet: Zhaoxin per-CPU set-up (the 0xC0000001 feature word, cache sizes).
static void init_zhaoxin(struct cpuinfo_x86 *)
{
}

extern "C" const struct cpu_dev zhaoxin_cpu_dev = {
	.c_vendor = "zhaoxin",
	.c_ident = { "  Shanghai  ", nullptr },
	.c_early_init = early_init_zhaoxin,
	.c_bsp_init = nullptr,
	.c_init = init_zhaoxin,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_ZHAOXIN,
};
