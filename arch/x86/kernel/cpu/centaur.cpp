// Centaur processors: the vendor record and its set-up operations.
#include "cpu.h"

// Not built yet: Centaur early set-up.
static void early_init_centaur(struct cpuinfo_x86 *)
{
}

// Not built yet: Centaur per-CPU set-up (the 0xC0000001 feature word, cache sizes).
static void init_centaur(struct cpuinfo_x86 *)
{
}

extern "C" const struct cpu_dev centaur_cpu_dev = {
	.c_vendor = "Centaur",
	.c_ident = { "CentaurHauls", nullptr },
	.c_early_init = early_init_centaur,
	.c_bsp_init = nullptr,
	.c_init = init_centaur,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_CENTAUR,
};
