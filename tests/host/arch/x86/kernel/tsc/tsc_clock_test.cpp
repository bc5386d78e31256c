// The TSC as the scheduler clock through its life at boot: an early calibration that finds nothing
// leaves the tick-based clock, the late calibration switches to the TSC without a step back, a
// refined scale continues where the old one was, the clock resumes from its value at suspend, and
// marking the TSC unstable withdraws both clock sources once.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zorvo/clocksource.h>
#include <zorvo/delay.h>
#include <zorvo/jiffies.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/sched/clock.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include "printk_capture.h"

namespace {

unsigned long early_cpu_khz, early_tsc_khz, late_cpu_khz;
// What the clock-source core is asked for, and the scale pair it answers with.
std::vector<std::string> registered, unregistered, marked_unstable;
u32 next_mult = 1 << 22, next_shift = 22;
int sched_clock_unstable_calls;

unsigned long fake_calibrate_cpu_early(void) { return early_cpu_khz; }
unsigned long fake_calibrate_tsc(void) { return early_tsc_khz; }

} // namespace

extern "C" {
struct cpuinfo_x86 boot_cpu_data;
struct x86_platform_ops x86_platform;
unsigned long loops_per_jiffy;
unsigned long timer_loops_per_jiffy;
DEFINE_PER_CPU(unsigned long, cpu_loops_per_jiffy);
unsigned int lapic_timer_period;
/* One package: the topology code owns the real count. */
unsigned int __max_logical_packages = 1;

void force_cpu_cap(unsigned int feature)
{
	boot_cpu_data.x86_capability[feature / 32] |= 1u << (feature % 32);
}
void setup_clear_cpu_cap(unsigned int feature)
{
	boot_cpu_data.x86_capability[feature / 32] &= ~(1u << (feature % 32));
}

unsigned long native_calibrate_cpu(void) { return early_cpu_khz; }
unsigned long pit_hpet_ptimer_calibrate_cpu(void) { return late_cpu_khz; }
int apic_is_clustered_box(void) { return 0; }
void use_tsc_delay(void) {}

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32, u32, u32)
{
	*mult = next_mult;
	*shift = next_shift;
}
int __clocksource_register_scale(struct clocksource *cs, u32, u32)
{
	registered.push_back(cs->name);
	return 0;
}
int clocksource_unregister(struct clocksource *cs)
{
	unregistered.push_back(cs->name);
	return 0;
}
void clocksource_mark_unstable(struct clocksource *cs)
{
	marked_unstable.push_back(cs->name);
}

bool sched_clock_stable(void) { return false; }
void clear_sched_clock_stable(void) { sched_clock_unstable_calls++; }
void sched_clock_tick_stable(void) {}
void sched_clock_idle_sleep_event(void) {}
void sched_clock_idle_wakeup_event(void) {}
}

namespace {

// Host TSC cycles per millisecond, measured against the host's clock.
u64 host_tsc_khz()
{
	auto t0 = std::chrono::steady_clock::now();
	u64 c0 = rdtsc();
	while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(20))
		;
	u64 c1 = rdtsc();
	auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
	return (c1 - c0) * 1000000 / (u64)ns;
}

TEST(TscSchedClock, LateSwitchDoesNotStepBackThenRescalesSuspendsAndGoesUnstable)
{
	memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	force_cpu_cap(X86_FEATURE_TSC);
	force_cpu_cap(X86_FEATURE_CONSTANT_TSC);
	x86_platform.calibrate_cpu = fake_calibrate_cpu_early;
	x86_platform.calibrate_tsc = fake_calibrate_tsc;

	// The early pass finds nothing: the clock stays on the tick, 5 s after boot here.
	early_cpu_khz = early_tsc_khz = 0;
	tsc_early_init();
	EXPECT_EQ(tsc_khz, 0u);
	jiffies_64 = INITIAL_JIFFIES + 500;
	EXPECT_EQ(sched_clock(), 5000000000ULL);

	// The late pass measures; the TSC clock picks up at the tick clock's value, not at zero.
	u64 khz = host_tsc_khz();
	late_cpu_khz = khz;
	// The scale pair: ns = cycles * mult >> shift, for this host's rate.
	next_shift = 22;
	next_mult = (u32)((1000000ULL << 22) / khz);
	x86_platform.calibrate_cpu = native_calibrate_cpu;
	tsc_init();
	EXPECT_EQ(tsc_khz, khz);
	EXPECT_EQ(timer_loops_per_jiffy, khz * 10);
	EXPECT_EQ(loops_per_jiffy, khz * 10);
	u64 c0 = sched_clock();
	EXPECT_GE(c0, 5000000000ULL);
	EXPECT_LT(c0, 5000000000ULL + 100000000ULL);
	EXPECT_EQ(registered, (std::vector<std::string>{"tsc-early"}));
	EXPECT_NE(zorvo_host_log.find("tsc: Detected "), std::string::npos);

	// A new scale continues from the clock's value at the moment it is set.
	u64 now = rdtsc();
	u64 before = native_sched_clock_from_tsc(now);
	next_mult = (u32)((1000000ULL << 22) / (khz * 2));
	set_cyc2ns_scale(khz * 2, 0, now);
	EXPECT_EQ(native_sched_clock_from_tsc(now) / 1000, before / 1000);
	// Far along the counter, cycles * mult no longer fits 64 bits: one second is still one second.
	u64 far = 1ULL << 60;
	u64 second = native_sched_clock_from_tsc(far + khz * 2000) - native_sched_clock_from_tsc(far);
	EXPECT_NEAR((double)second, 1e9, 1e9 * 1e-5);
	// A shift of 32 is stored as 31 with the multiplier halved.
	next_mult = 0x80000000u;
	next_shift = 32;
	set_cyc2ns_scale(khz, 0, rdtsc());
	struct cyc2ns_data d;
	cyc2ns_read_begin(&d);
	cyc2ns_read_end();
	EXPECT_EQ(d.cyc2ns_shift, 31u);
	EXPECT_EQ(d.cyc2ns_mul, 0x40000000u);

	// Suspend: the time spent asleep does not appear in the clock after resume.
	next_shift = 22;
	next_mult = (u32)((1000000ULL << 22) / khz);
	set_cyc2ns_scale(khz, 0, rdtsc());
	tsc_save_sched_clock_state();
	u64 at_suspend = sched_clock();
	u64 t0 = rdtsc();
	while (rdtsc() - t0 < khz * 50)
		;
	EXPECT_GE(sched_clock() - at_suspend, 40000000ULL);
	tsc_restore_sched_clock_state();
	u64 after = sched_clock();
	EXPECT_GE(after + 1000000, at_suspend);
	EXPECT_LT(after, at_suspend + 10000000ULL);

	// Marking the TSC unstable withdraws both clock sources, once.
	zorvo_host_log.clear();
	mark_tsc_unstable("test");
	mark_tsc_unstable("again");
	EXPECT_EQ(check_tsc_unstable(), 1);
	EXPECT_EQ(marked_unstable, (std::vector<std::string>{"tsc-early", "tsc"}));
	EXPECT_EQ(sched_clock_unstable_calls, 1);
	EXPECT_NE(zorvo_host_log.find("tsc: Marking TSC unstable due to test\n"), std::string::npos);
	EXPECT_EQ(zorvo_host_log.find("again"), std::string::npos);
	EXPECT_EQ(unsynchronized_tsc(), 1);
}

} // namespace
