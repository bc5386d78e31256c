// What the TSC calibration files expect of the rest of the kernel, for the host tests: the boot
// processor's record, the platform's legacy PIC, the local APIC timer period, and an HPET whose
// counter and period a test sets.
#include <zorvo/types.h>
#include <asm/apic.h>
#include <asm/hpet.h>
#include <asm/i8259.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include "tsc_test_env.h"

u32 test_hpet_counter;
u32 test_hpet_period;
int test_hpet_enabled;
struct legacy_pic test_pic;

extern "C" {
struct cpuinfo_x86 boot_cpu_data;
unsigned int lapic_timer_period;
u32 pmtmr_ioport;
unsigned int tsc_khz;
struct legacy_pic *legacy_pic = &test_pic;

void force_cpu_cap(unsigned int feature)
{
	boot_cpu_data.x86_capability[feature / 32] |= 1u << (feature % 32);
}

u32 hpet_readl(unsigned int a)
{
	return a == HPET_PERIOD ? test_hpet_period : test_hpet_counter;
}

int is_hpet_enabled(void)
{
	return test_hpet_enabled;
}

// The delays only wait out a missing PIT; nothing to wait for here.
void __udelay(unsigned long) {}
void __const_udelay(unsigned long) {}
}
