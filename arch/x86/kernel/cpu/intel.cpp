// Intel processors: the vendor record and its set-up operations.
#include <zorvo/string.h>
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

// What a CPUID 2 TLB descriptor describes: which last-level counts it raises.
enum tlb_desc_type : u8 {
	TLB_I_4K = 0x01,
	TLB_I_4M = 0x02,
	TLB_I_2M_4M = 0x03,
	TLB_I_ALL = 0x05, // 4K, 2M and 4M pages
	TLB_D_4K = 0x11,
	TLB_D_4M = 0x12,
	TLB_D_2M_4M = 0x13,
	TLB_D_4K_4M = 0x14,
	TLB_D_1G = 0x16,
	TLB_D_1G_2M_4M = 0x17, // the 2M/4M part counts at least 32 entries
	TLB_D0_4K = 0x21,
	TLB_D0_4M = 0x22,
	TLB_D0_2M_4M = 0x23,
	STLB_4K = 0x41, // shared by instructions and data
	STLB_4K_2M = 0x42, // shared, 4K, 2M and 4M pages
};

struct _tlb_table {
	u8 descriptor;
	s8 tlb_type;
	u32 entries;
	char info[128];
};

// clang-format off
static const struct _tlb_table intel_tlb_table[] = {
	{ 0x01, TLB_I_4K,       32,   " TLB_INST 4 KByte pages, 4-way set associative" },
	{ 0x02, TLB_I_4M,       2,    " TLB_INST 4 MByte pages, fully associative" },
	{ 0x03, TLB_D_4K,       64,   " TLB_DATA 4 KByte pages" },
	{ 0x04, TLB_D_4M,       8,    " TLB_DATA 4 MByte pages" },
	{ 0x05, TLB_D_4M,       32,   " TLB_DATA 4 MByte pages" },
	{ 0x0b, TLB_I_4M,       4,    " TLB_INST 4 MByte pages" },
	{ 0x4f, TLB_I_4K,       32,   " TLB_INST 4 KByte pages" },
	{ 0x50, TLB_I_ALL,      64,   " TLB_INST 4 KByte, 2 MByte and 4 MByte pages" },
	{ 0x51, TLB_I_ALL,      128,  " TLB_INST 4 KByte, 2 MByte and 4 MByte pages" },
	{ 0x52, TLB_I_ALL,      256,  " TLB_INST 4 KByte, 2 MByte and 4 MByte pages" },
	{ 0x55, TLB_I_2M_4M,    7,    " TLB_INST 2 MByte or 4 MByte pages" },
	{ 0x56, TLB_D0_4M,      16,   " TLB_DATA0 4 MByte pages" },
	{ 0x57, TLB_D0_4K,      16,   " TLB_DATA0 4 KByte pages" },
	{ 0x59, TLB_D0_4K,      16,   " TLB_DATA0 4 KByte pages" },
	{ 0x5a, TLB_D0_2M_4M,   32,   " TLB_DATA0 2 MByte or 4 MByte pages" },
	{ 0x5b, TLB_D_4K_4M,    64,   " TLB_DATA 4 KByte and 4 MByte pages" },
	{ 0x5c, TLB_D_4K_4M,    128,  " TLB_DATA 4 KByte and 4 MByte pages" },
	{ 0x5d, TLB_D_4K_4M,    256,  " TLB_DATA 4 KByte and 4 MByte pages" },
	{ 0x61, TLB_I_4K,       48,   " TLB_INST 4 KByte pages" },
	{ 0x63, TLB_D_1G_2M_4M, 4,    " TLB_DATA 1 GByte pages (and 32 entries for 2 MByte or 4 MByte pages)" },
	{ 0x6b, TLB_D_4K,       256,  " TLB_DATA 4 KByte pages" },
	{ 0x6c, TLB_D_2M_4M,    128,  " TLB_DATA 2 MByte or 4 MByte pages" },
	{ 0x6d, TLB_D_1G,       16,   " TLB_DATA 1 GByte pages" },
	{ 0x76, TLB_I_2M_4M,    8,    " TLB_INST 2 MByte or 4 MByte pages" },
	{ 0xb0, TLB_I_4K,       128,  " TLB_INST 4 KByte pages" },
	{ 0xb1, TLB_I_2M_4M,    4,    " TLB_INST 2 MByte or 4 MByte pages" },
	{ 0xb2, TLB_I_4K,       64,   " TLB_INST 4 KByte pages" },
	{ 0xb3, TLB_D_4K,       128,  " TLB_DATA 4 KByte pages" },
	{ 0xb4, TLB_D_4K,       256,  " TLB_DATA 4 KByte pages" },
	{ 0xb5, TLB_I_4K,       64,   " TLB_INST 4 KByte pages" },
	{ 0xb6, TLB_I_4K,       128,  " TLB_INST 4 KByte pages" },
	{ 0xba, TLB_D_4K,       64,   " TLB_DATA 4 KByte pages" },
	{ 0xc0, TLB_D_4K_4M,    8,    " TLB_DATA 4 KByte and 4 MByte pages" },
	{ 0xc1, STLB_4K_2M,     1024, " STLB 4 KByte and 2 MByte pages" },
	{ 0xc2, TLB_D_2M_4M,    16,   " TLB_DATA 2 MByte or 4 MByte pages" },
	{ 0xca, STLB_4K,        512,  " STLB 4 KByte pages" },
	{ 0x00, 0, 0, "" },
};
// clang-format on

// The seven last-level counts, in the order of the bits below.
enum : u8 {
	RAISE_I4K = 1 << 0,
	RAISE_I2M = 1 << 1,
	RAISE_I4M = 1 << 2,
	RAISE_D4K = 1 << 3,
	RAISE_D2M = 1 << 4,
	RAISE_D4M = 1 << 5,
	RAISE_D1G = 1 << 6,
};

static u8 tlb_type_raises(u8 type)
{
	switch (type) {
	case TLB_I_4K:
		return RAISE_I4K;
	case TLB_I_4M:
		return RAISE_I4M;
	case TLB_I_2M_4M:
		return RAISE_I2M | RAISE_I4M;
	case TLB_I_ALL:
		return RAISE_I4K | RAISE_I2M | RAISE_I4M;
	case TLB_D_4K:
	case TLB_D0_4K:
		return RAISE_D4K;
	case TLB_D_4M:
	case TLB_D0_4M:
		return RAISE_D4M;
	case TLB_D_2M_4M:
	case TLB_D0_2M_4M:
		return RAISE_D2M | RAISE_D4M;
	case TLB_D_4K_4M:
		return RAISE_D4K | RAISE_D4M;
	case TLB_D_1G:
		return RAISE_D1G;
	case STLB_4K:
		return RAISE_I4K | RAISE_D4K;
	case STLB_4K_2M:
		return RAISE_I4K | RAISE_I2M | RAISE_I4M | RAISE_D4K | RAISE_D2M | RAISE_D4M;
	default:
		return 0;
	}
}

// Counts only grow: several descriptors may describe the same pages, and the largest wins.
static void tlb_raise(u8 which, u32 entries)
{
	u16 *const counts[] = { tlb_lli_4k, tlb_lli_2m, tlb_lli_4m, tlb_lld_4k,
		                tlb_lld_2m, tlb_lld_4m, tlb_lld_1g };

	for (unsigned int k = 0; k < ARRAY_SIZE(counts); k++)
		if ((which & (1U << k)) && counts[k][ENTRIES] < entries)
			counts[k][ENTRIES] = (u16)entries;
}

static void intel_tlb_lookup(u8 desc)
{
	const struct _tlb_table *t = intel_tlb_table;

	while (t->descriptor && t->descriptor != desc)
		t++;
	if (!t->descriptor)
		return;
	if ((u8)t->tlb_type == TLB_D_1G_2M_4M) {
		tlb_raise(RAISE_D2M | RAISE_D4M, t->entries > 32 ? t->entries : 32);
		tlb_raise(RAISE_D1G, t->entries);
		return;
	}
	tlb_raise(tlb_type_raises((u8)t->tlb_type), t->entries);
}

static void intel_detect_tlb(struct cpuinfo_x86 *c)
{
	if (c->cpuid_level < 2)
		return;

	// The low byte of EAX says how many times the leaf must be read to see every descriptor.
	unsigned int n = cpuid_reg(2, 0) & 0xff;
	for (unsigned int i = 0; i < n; i++) {
		u32 regs[4];
		u8 desc[16];

		cpuid(2, &regs[0], &regs[1], &regs[2], &regs[3]);
		for (u32 &r : regs)
			if (r & (1U << 31)) // a register with bit 31 set holds no descriptors
				r = 0;
		memcpy(desc, regs, sizeof(desc));
		for (unsigned int j = 1; j < 16; j++) // byte 0 is the read count
			intel_tlb_lookup(desc[j]);
	}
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
