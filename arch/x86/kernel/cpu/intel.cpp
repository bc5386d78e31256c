// Intel processors: the vendor record and its set-up operations.
#include "cpu.h"

// Not built yet: lifting the firmware's CPUID leaf limit.
extern "C" void intel_unlock_cpuid_leafs(struct cpuinfo_x86 *)
{
}

// Not built yet: Intel early set-up (microcode revision, constant TSC, errata flags).
static void early_init_intel(struct cpuinfo_x86 *)
{
}

// Not built yet: Intel boot-CPU set-up.
static void bsp_init_intel(struct cpuinfo_x86 *)
{
}

// Not built yet: Intel per-CPU set-up (cache and TLB descriptors, errata, VMX capabilities).
static void init_intel(struct cpuinfo_x86 *)
{
}

// Not built yet: reading the TLB sizes from the descriptor leaves.
static void intel_detect_tlb(struct cpuinfo_x86 *)
{
}

extern "C" const struct cpu_dev intel_cpu_dev = {
	.c_vendor = "Intel",
	.c_ident = { "GenuineIntel", nullptr },
	.c_early_init = early_init_intel,
	.c_bsp_init = bsp_init_intel,
	.c_init = init_intel,
	.c_identify = nullptr,
	.c_detect_tlb = intel_detect_tlb,
	.c_x86_vendor = X86_VENDOR_INTEL,
};
