// Busy-wait delays on the host's TSC: the back end's choice and order, and the microsecond scale
// through loops-per-jiffy, the calling CPU's own value first.
#include <gtest/gtest.h>
#include <chrono>
#include <zorvo/delay.h>
#include <zorvo/percpu-defs.h>
#include <asm/delay.h>
#include <asm/processor.h>
#include <asm/special_insns.h>

extern "C" {
unsigned long loops_per_jiffy;
DEFINE_PER_CPU(unsigned long, cpu_loops_per_jiffy);
struct tss_struct cpu_tss_rw;
}

namespace {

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

u64 tsc_cycles_of(void (*fn)(unsigned long), unsigned long arg)
{
	u64 t0 = rdtsc_ordered();
	fn(arg);
	return rdtsc_ordered() - t0;
}

// One sequence: the back end is chosen once per process.
TEST(Delay, LoopThenTscThenScale)
{
	// The instruction loop first: no free-running counter for calibration.
	unsigned long v = 0;
	EXPECT_EQ(read_current_timer(&v), -1);

	use_tsc_delay();
	u64 before = rdtsc();
	ASSERT_EQ(read_current_timer(&v), 0);
	EXPECT_GE(v, before);

	// With TSC delays a loop is a cycle: __delay(n) waits at least n cycles.
	EXPECT_GE(tsc_cycles_of(__delay, 1000000), 1000000u);

	u64 khz = host_tsc_khz();
	loops_per_jiffy = khz * 10;
	this_cpu_write(cpu_loops_per_jiffy, 0);
	// The global value when this CPU has none: 2 ms of cycles at least.
	EXPECT_GE(tsc_cycles_of(__udelay, 2000), khz * 2);
	EXPECT_GE(tsc_cycles_of(__ndelay, 2000000), khz * 2);
	// This CPU's own value wins: a hundredth of the rate makes the same delay a hundredth long.
	this_cpu_write(cpu_loops_per_jiffy, khz / 10);
	EXPECT_LT(tsc_cycles_of(__udelay, 2000), khz);
	this_cpu_write(cpu_loops_per_jiffy, 0);

	// Even a zero delay waits one loop.
	loops_per_jiffy = 1;
	EXPECT_GE(tsc_cycles_of(__udelay, 0), 1u);
}

TEST(Delay, HaltingBackEndIsKeptOverTheTsc)
{
	// TPAUSE is never executed here: only the choice is checked, through the calibration's view.
	use_tpause_delay();
	use_tsc_delay();
	unsigned long v;
	EXPECT_EQ(read_current_timer(&v), -1);
}

} // namespace
