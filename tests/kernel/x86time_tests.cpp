// The x86 clocks on the running machine, measured against the time-stamp counter: busy-wait delays
// never return early and do not overshoot grossly, the HPET counts at the rate its period gives
// and emulates the CMOS clock's periodic interrupt, and the scheduler clock follows the TSC.
#include <zorvo/delay.h>
#include <zorvo/errno.h>
#include <zorvo/interrupt.h>
#include <zorvo/ktest.h>
#include <zorvo/sched/clock.h>
#include <asm/hpet.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>

KTEST(x86time, delays_are_never_short)
{
	KASSERT(tsc_khz != 0);
	// Each delay is timed with interrupts off, so nothing but the delay itself is measured.
	static const struct {
		unsigned long us;
		bool nano;
	} cases[] = {{1, false}, {10, false}, {100, false}, {1000, false}, {4000, false}, {500, true}};
	for (const auto &c : cases) {
		u64 want = (u64)tsc_khz * c.us / 1000;
		unsigned long flags;
		local_irq_save(flags);
		u64 t0 = rdtsc_ordered();
		if (c.nano)
			ndelay(c.us * 1000);
		else
			udelay(c.us);
		u64 took = rdtsc_ordered() - t0;
		local_irq_restore(flags);
		KEXPECT(took >= want);
	}

	// Longer than a single udelay can take: mdelay cuts it into slices. The upper bound catches a
	// wrong scale, with room for a busy host pausing the emulator.
	unsigned long flags;
	local_irq_save(flags);
	u64 t0 = rdtsc_ordered();
	mdelay(25);
	u64 took = rdtsc_ordered() - t0;
	local_irq_restore(flags);
	KEXPECT(took >= (u64)tsc_khz * 25);
	KEXPECT(took < (u64)tsc_khz * 100);
}

KTEST(x86time, loops_per_jiffy_is_one_tick_of_tsc)
{
	KASSERT(tsc_khz != 0);
	// With the TSC as delay back end, one delay loop is one TSC cycle.
	KEXPECT_EQ(loops_per_jiffy, (unsigned long)tsc_khz * 10);
	unsigned long now;
	KEXPECT_EQ(read_current_timer(&now), 0);
}

KTEST(x86time, hpet_counts_at_its_period)
{
	if (!is_hpet_enabled())
		return;
	KASSERT(tsc_khz != 0);
	u32 period_fs = hpet_readl(HPET_PERIOD);
	KASSERT(period_fs >= HPET_MIN_PERIOD && period_fs <= HPET_MAX_PERIOD);

	// 20 ms of TSC time with interrupts off, each HPET read bracketed by TSC reads: the HPET's
	// account of it lies between the inner and outer TSC spans, within 2% for the calibration.
	unsigned long flags;
	local_irq_save(flags);
	u64 outer0 = rdtsc_ordered();
	u32 h0 = hpet_readl(HPET_COUNTER);
	u64 inner0 = rdtsc_ordered();
	while (rdtsc_ordered() - inner0 < (u64)tsc_khz * 20)
		cpu_relax();
	u64 inner1 = rdtsc_ordered();
	u32 h1 = hpet_readl(HPET_COUNTER);
	u64 outer1 = rdtsc_ordered();
	local_irq_restore(flags);
	u64 hpet_ns = (u64)(u32)(h1 - h0) * period_fs / 1000000;
	u64 inner_ns = (inner1 - inner0) * 1000000 / tsc_khz;
	u64 outer_ns = (outer1 - outer0) * 1000000 / tsc_khz;
	KEXPECT(hpet_ns >= inner_ns - inner_ns / 50);
	KEXPECT(hpet_ns <= outer_ns + outer_ns / 50);
}

KTEST(x86time, sched_clock_follows_the_tsc)
{
	KASSERT(tsc_khz != 0);
	// The clock's advance lies between the TSC time spent inside the two reads and the TSC time
	// around them, each converted at tsc_khz (a microsecond allowed for rounding).
	u64 outer0 = rdtsc_ordered();
	u64 c0 = sched_clock();
	u64 inner0 = rdtsc_ordered();
	while (rdtsc_ordered() - inner0 < (u64)tsc_khz * 10)
		cpu_relax();
	u64 inner1 = rdtsc_ordered();
	u64 c1 = sched_clock();
	u64 outer1 = rdtsc_ordered();
	u64 inner_ns = (inner1 - inner0) * 1000000 / tsc_khz;
	u64 outer_ns = (outer1 - outer0) * 1000000 / tsc_khz;
	KEXPECT(c1 - c0 + 1000 >= inner_ns);
	KEXPECT(c1 - c0 <= outer_ns + 1000);
	KEXPECT(c1 > c0);
}

// The HPET's emulation of the CMOS clock's periodic interrupt on channel 1 (IRQ 8 in legacy
// mode): 64 Hz counted as such, and slower rates as every n-th 64 Hz tick.
static volatile int rtc_periodic_calls;

static void count_rtc(int flags, void *)
{
	if ((flags & (RTC_IRQF | RTC_PIE)) == (RTC_IRQF | RTC_PIE))
		rtc_periodic_calls = rtc_periodic_calls + 1;
}

static int rtc_calls_in(unsigned int ms)
{
	int start = rtc_periodic_calls;
	u64 t0 = rdtsc_ordered();
	while (rdtsc_ordered() - t0 < (u64)tsc_khz * ms)
		cpu_relax();
	return rtc_periodic_calls - start;
}

KTEST(x86time, hpet_emulates_rtc_periodic_interrupts)
{
	if (!is_hpet_enabled())
		return;
	KASSERT(tsc_khz != 0);
	KASSERT(request_irq(8, hpet_rtc_interrupt, 0, "rtc0", nullptr) == 0);
	KASSERT(hpet_register_irq_handler(count_rtc) == 0);
	KEXPECT_EQ(hpet_register_irq_handler(count_rtc), -EBUSY);

	KEXPECT_EQ(hpet_set_periodic_freq(64), 1);
	KEXPECT_EQ(hpet_set_rtc_irq_bit(RTC_PIE), 1);
	// A quarter second at 64 Hz: 16 interrupts; a busy host may make some late enough to be
	// counted as lost instead of delivered, never more than 16.
	int fast = rtc_calls_in(250);
	KEXPECT(fast >= 8 && fast <= 18);

	// 2 Hz is every 32nd tick of the 64 Hz timer: about 2 in a second.
	KEXPECT_EQ(hpet_set_periodic_freq(2), 1);
	int slow = rtc_calls_in(1000);
	KEXPECT(slow >= 1 && slow <= 3);

	// Masked, the channel stops.
	KEXPECT_EQ(hpet_mask_rtc_irq_bit(RTC_PIE), 1);
	rtc_calls_in(50);
	KEXPECT_EQ(rtc_calls_in(100), 0);

	hpet_unregister_irq_handler(count_rtc);
	free_irq(8, nullptr);
}
