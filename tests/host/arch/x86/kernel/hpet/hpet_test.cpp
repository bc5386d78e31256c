// HPET bring-up against a register block in memory: which periods, channel counts and
// configurations are refused, what is reported, and that every refusal forgets the block. The
// block's counter never moves here, so an accepted block always ends at the counting check.
#include <gtest/gtest.h>
#include <string>
#include <zorvo/clockchips.h>
#include <zorvo/clocksource.h>
#include <zorvo/delay.h>
#include <zorvo/vmalloc.h>
#include <asm/hpet.h>
#include <asm/processor.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include "fake_cpu.h"
#include "printk_capture.h"

namespace {

alignas(4096) u8 regs[4096];
struct vm_struct area;
int areas_taken, areas_freed;
int clocksources_registered;

u32 &reg(unsigned int off)
{
	return *reinterpret_cast<u32 *>(regs + off);
}

} // namespace

extern "C" {
struct clock_event_device *global_clock_event;
struct cpuinfo_x86 boot_cpu_data;

struct vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	EXPECT_EQ(flags, VM_IOREMAP);
	EXPECT_LE(size, sizeof(regs));
	areas_taken++;
	area.addr = regs;
	area.size = sizeof(regs) + 4096; // the guard page
	area.flags = flags;
	return &area;
}

int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys, pgprot_t)
{
	EXPECT_EQ(addr, (unsigned long)regs);
	EXPECT_EQ(end - addr, 4096UL);
	EXPECT_EQ(phys, (phys_addr_t)0xfed00000);
	return 0;
}

void free_vm_area(struct vm_struct *a)
{
	EXPECT_EQ(a, &area);
	areas_freed++;
}

int __clocksource_register_scale(struct clocksource *, u32, u32)
{
	clocksources_registered++;
	return 0;
}

void clockevents_config_and_register(struct clock_event_device *, u32, unsigned long, unsigned long)
{
	ADD_FAILURE() << "a block whose counter stands still was used";
}

bool tsc_clocksource_watchdog_disabled(void)
{
	return false;
}

bool printk_timed_ratelimit(unsigned long *, unsigned int)
{
	return true;
}

void __udelay(unsigned long) {}
void __const_udelay(unsigned long) {}
}

namespace {

// A block as the firmware would leave it: 3 channels, legacy-route capable, 10 MHz.
void reset_block(u32 period_fs, unsigned int channels)
{
	memset(regs, 0, sizeof(regs));
	reg(HPET_ID) = 0x8086a001 | ((channels - 1) << HPET_ID_NUMBER_SHIFT) | HPET_ID_LEGSUP;
	reg(HPET_PERIOD) = period_fs;
	fake_cpu_reset();
	memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	hpet_address = 0xfed00000;
	boot_hpet_disable = false;
	areas_taken = areas_freed = clocksources_registered = 0;
	zorvo_host_log.clear();
}

const char *const NOT_COUNTING = "Counter not counting. HPET disabled";

TEST(HpetEnable, PeriodAndChannelLimits)
{
	struct Case {
		const char *what;
		u32 period;
		unsigned int channels;
		bool accepted;
	} cases[] = {
		{"period 99,999 fs", 99999, 3, false},
		{"period 100,000 fs", 100000, 3, true},
		{"period 100,000,000 fs", 100000000, 3, true},
		{"period 100,000,001 fs", 100000001, 3, false},
		{"one channel", 69841279, 1, false},
		{"two channels", 69841279, 2, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset_block(c.period, c.channels);
		EXPECT_FALSE(hpet_enable());
		// Accepted blocks get as far as the counting check; refused ones are dropped silently.
		EXPECT_EQ(zorvo_host_log.find(NOT_COUNTING) != std::string::npos, c.accepted) << zorvo_host_log;
		if (!c.accepted) {
			EXPECT_EQ(zorvo_host_log, "");
		}
		// Every failure unmaps the block and forgets its address.
		EXPECT_EQ(areas_taken, 1);
		EXPECT_EQ(areas_freed, 1);
		EXPECT_EQ(hpet_address, 0UL);
		EXPECT_FALSE(is_hpet_enabled());
		EXPECT_EQ(clocksources_registered, 0);
	}
}

TEST(HpetEnable, BootConfigurationQuietenedAndOddBitsReported)
{
	reset_block(69841279, 3);
	// Counter and legacy routing left on, plus a bit with no meaning.
	reg(HPET_CFG) = HPET_CFG_ENABLE | HPET_CFG_LEGACY | 0x100;
	// Channel 0 enabled, level-triggered, MSI on, and bit 0 set; channel 2 periodic-capable only.
	reg(HPET_Tn_CFG(0)) = HPET_TN_ENABLE | HPET_TN_LEVEL | HPET_TN_FSB | HPET_TN_FSB_CAP | 0x1 | (2 << 9);
	reg(HPET_Tn_CFG(2)) = HPET_TN_PERIODIC_CAP | HPET_TN_64BIT_CAP;
	EXPECT_FALSE(hpet_enable());

	// Legacy routing off (the counting check restarts the counter itself).
	EXPECT_EQ(reg(HPET_CFG) & (HPET_CFG_LEGACY | 0x100), 0x100u);
	EXPECT_NE(zorvo_host_log.find("Global config: Unknown bits 0x100"), std::string::npos) << zorvo_host_log;
	EXPECT_EQ(reg(HPET_Tn_CFG(0)) & (HPET_TN_ENABLE | HPET_TN_LEVEL | HPET_TN_FSB), 0u);
	EXPECT_EQ(reg(HPET_Tn_CFG(0)) & (HPET_TN_FSB_CAP | HPET_TN_ROUTE), HPET_TN_FSB_CAP | (2u << 9));
	EXPECT_NE(zorvo_host_log.find("Channel #0 config: Unknown bits 0x1"), std::string::npos) << zorvo_host_log;
	EXPECT_EQ(zorvo_host_log.find("Channel #2"), std::string::npos) << zorvo_host_log;
}

TEST(HpetEnable, ConfigRegisterThatNeverSettlesOrDisabled)
{
	reset_block(69841279, 3);
	reg(HPET_CFG) = 0xffffffff;
	EXPECT_FALSE(hpet_enable());
	EXPECT_NE(zorvo_host_log.find("Config register invalid. Disabling HPET"), std::string::npos);
	EXPECT_EQ(hpet_address, 0UL);

	// "hpet=disable": the block is never even mapped.
	reset_block(69841279, 3);
	boot_hpet_disable = true;
	EXPECT_FALSE(hpet_enable());
	EXPECT_EQ(areas_taken, 0);
	EXPECT_FALSE(is_hpet_enabled());
}

TEST(HpetRtc, EmulationRefusedWhileTheHpetIsNotInUse)
{
	reset_block(69841279, 3);
	hpet_address = 0;
	EXPECT_EQ(hpet_register_irq_handler([](int, void *) {}), -ENODEV);
	EXPECT_EQ(hpet_set_rtc_irq_bit(RTC_PIE), 0);
	EXPECT_EQ(hpet_mask_rtc_irq_bit(RTC_PIE), 0);
	EXPECT_EQ(hpet_set_periodic_freq(2), 0);
	EXPECT_EQ(hpet_set_alarm_time(1, 2, 3), 0);
	EXPECT_EQ(hpet_rtc_timer_init(), 0);
	EXPECT_EQ(hpet_rtc_dropped_irq(), 0);
}

} // namespace
