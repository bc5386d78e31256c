// Shared set-up of the processor tests: a clean boot record and override sets, and a fake
// processor loaded with a CPUID table.
#pragma once
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <zorvo/bug.h>
#include <zorvo/init.h>
#include <asm/cpu_device_id.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include "fake_cpu.h"

extern "C" {
extern const struct cpu_dev *cpu_dev_table[X86_VENDOR_NUM];
extern unsigned long cpu_cr4_shadow;
extern bool cr_pin_enabled;
}
extern unsigned int test_taints;

inline u32 bit(unsigned int n) { return 1U << (n & 31); }

/* A small AMD family 0x17 machine with the leaves identification reads. */
static const fake_cpuid_leaf amd_machine[] = {
	{ 0x1, 0, 0x00830f10, 0x02000800, (1U << 0) | (1U << 13) | (1U << 23) | (1U << 26) | (1U << 31),
	  (1U << 0) | (1U << 3) | (1U << 4) | (1U << 5) | (1U << 6) | (1U << 8) | (1U << 9) | (1U << 13) |
		  (1U << 15) | (1U << 19) | (1U << 23) | (1U << 24) | (1U << 25) | (1U << 26) },
	{ 0x7, 0, 0, (1U << 0) | (1U << 7) | (1U << 20), 1U << 2, 0 },
	{ 0xd, 1, 1U << 0, 0, 0, 0 },
	{ 0x80000000, 0, 0x80000008, 0, 0, 0 },
	{ 0x80000001, 0, 0, 0, 1U << 0, (1U << 11) | (1U << 20) | (1U << 26) | (1U << 29) },
	{ 0x80000008, 0, 0x3028, 0, 0, 0 },
};

class CpuTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_cpu_reset();
		memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
		memset(forced_clear_caps, 0, sizeof(forced_clear_caps));
		memset(forced_set_caps, 0, sizeof(forced_set_caps));
		memset(boot_cmdline, 0, COMMAND_LINE_SIZE);
		cpu_cr4_shadow = 0;
		cr_pin_enabled = false;
		alternatives_applied = false;
		test_taints = 0;
	}

	static void load_amd(uint32_t max_leaf = 0xd)
	{
		fake_cpu_set_vendor("AuthenticAMD", max_leaf);
		fake_cpu_load(amd_machine, sizeof(amd_machine) / sizeof(amd_machine[0]));
	}

	static void cmdline(const char *s) { strncpy(boot_cmdline, s, COMMAND_LINE_SIZE - 1); }

	/* Runs f with the kernel log captured and returns what it printed. */
	template <typename F> static std::string logged(F f)
	{
		::testing::internal::CaptureStderr();
		f();
		return ::testing::internal::GetCapturedStderr();
	}
};
