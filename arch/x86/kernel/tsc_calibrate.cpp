// Measuring the processor and TSC frequencies at boot: from CPUID, from model-specific registers,
// or against the PIT with the HPET or the ACPI PM timer as a second reference.
#define pr_fmt(fmt) "tsc: " fmt
#include <zorvo/init.h>
#include <zorvo/acpi_pmtmr.h>
#include <zorvo/delay.h>
#include <zorvo/i8253.h>
#include <zorvo/jiffies.h>
#include <zorvo/printk.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/hpet.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>

#define ULONG_NONE (~0UL)

// The quick calibration gives up after 50 ms of the PIT's high byte stepping down.
#define MAX_QUICK_PIT_MS 50
#define MAX_QUICK_PIT_ITERATIONS (MAX_QUICK_PIT_MS * PIT_TICK_RATE / 1000 / 256)

// The slow calibration's first passes (10 ms) and, when the PIT gave nothing, its last (50 ms).
#define CAL_MS 10
#define CAL_LATCH (PIT_TICK_RATE / (1000 / CAL_MS))
#define CAL_PIT_LOOPS 1000
#define CAL2_MS 50
#define CAL2_LATCH (PIT_TICK_RATE / (1000 / CAL2_MS))
#define CAL2_PIT_LOOPS 5000

static_assert(CAL_LATCH == 11931 && CAL2_LATCH == 59659, "the calibration latches");

// Disturbed reference reads are retried this often before the pass gives up on them.
#define MAX_RETRIES 5
#define TSC_DEFAULT_THRESHOLD 0x20000

static inline bool has_legacy_pic(void)
{
	return nr_legacy_irqs() != 0;
}

extern "C" unsigned long native_calibrate_tsc(void)
{
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL || boot_cpu_data.cpuid_level < 0x15)
		return 0;
	u32 denominator, numerator, crystal_hz, edx;
	cpuid_count(0x15, 0, &denominator, &numerator, &crystal_hz, &edx);
	if (!denominator || !numerator)
		return 0;
	unsigned long crystal_khz = crystal_hz / 1000;

	// This server model reports the ratio but not its 25 MHz crystal.
	if (boot_cpu_data.x86 == 6 && boot_cpu_data.x86_model == 0x5f && !crystal_khz)
		crystal_khz = 25000;

	// A crystal the processor names itself is exact: no refinement needed.
	if (crystal_khz != 0)
		setup_force_cpu_cap(X86_FEATURE_TSC_KNOWN_FREQ);

	if (!crystal_khz && boot_cpu_data.cpuid_level >= 0x16) {
		u32 base_mhz, b, c, d;
		cpuid_count(0x16, 0, &base_mhz, &b, &c, &d);
		crystal_khz = (unsigned long)base_mhz * 1000 * denominator / numerator;
	}
	if (!crystal_khz)
		return 0;

	// This low-power model's TSC keeps running in every state.
	if (boot_cpu_data.x86 == 6 && boot_cpu_data.x86_model == 0x5c)
		setup_force_cpu_cap(X86_FEATURE_TSC_RELIABLE);

	// The local APIC timer runs from the same crystal, so it needs no calibration either.
	lapic_timer_period = (unsigned int)(crystal_khz * 1000 / HZ);

	return crystal_khz * numerator / denominator;
}

// One reading of PIT channel 2's counter: true if its high byte is val.
static inline bool pit_verify_msb(u8 val)
{
	inb(PIT_CH2);
	return inb(PIT_CH2) == val;
}

static inline bool pit_expect_msb(u8 val, u64 *tscp, u64 *deltap)
{
	u64 tsc = 0, prev_tsc = 0;
	int count;
	for (count = 0; count < 50000; count++) {
		if (!pit_verify_msb(val))
			break;
		prev_tsc = tsc;
		tsc = rdtsc();
	}
	*deltap = rdtsc() - prev_tsc;
	*tscp = tsc;
	// Enough matching reads that the high byte's change was seen, not skipped.
	return count > 5;
}

// Counts TSC cycles while the PIT's high byte steps down, until the error bound of the two edge
// readings is below about 500 ppm of the measured span.
static unsigned long quick_pit_calibrate(void)
{
	// Gate high, speaker off.
	outb((u8)((inb(PIT_PORT_B) & ~0x02) | 0x01), PIT_PORT_B);
	// Channel 2, mode 0, binary, count 0xffff.
	outb(0xb0, PIT_MODE);
	outb(0xff, PIT_CH2);
	outb(0xff, PIT_CH2);
	// One read lets the counter start before the first edge is looked for.
	pit_verify_msb(0);

	u64 tsc, delta, d1, d2;
	if (pit_expect_msb(0xff, &tsc, &d1)) {
		for (unsigned long i = 1; i <= MAX_QUICK_PIT_ITERATIONS; i++) {
			if (!pit_expect_msb((u8)(0xff - i), &delta, &d2))
				break;
			delta -= tsc;
			// The first step alone is too uncertain to ever reach the bound in time.
			if (i == 1 && d1 + d2 >= (delta * MAX_QUICK_PIT_ITERATIONS) >> 11)
				return 0;
			if (d1 + d2 >= delta >> 11)
				continue;
			// The next byte must follow: a counter that skipped ahead would give a short span.
			if (!pit_verify_msb((u8)(0xfe - i)))
				break;
			delta *= PIT_TICK_RATE;
			delta /= i * 256 * 1000;
			pr_info("Fast TSC calibration using PIT\n");
			return (unsigned long)delta;
		}
	}
	pr_info("Fast TSC calibration failed\n");
	return 0;
}

extern "C" unsigned long native_calibrate_cpu_early(void)
{
	unsigned long khz = 0;
	if (boot_cpu_data.x86_vendor == X86_VENDOR_INTEL && boot_cpu_data.cpuid_level >= 0x16) {
		u32 base_mhz, b, c, d;
		cpuid_count(0x16, 0, &base_mhz, &b, &c, &d);
		khz = (unsigned long)base_mhz * 1000;
	}
	if (!khz)
		khz = cpu_khz_from_msr();
	if (!khz && has_legacy_pic()) {
		unsigned long flags;
		local_irq_save(flags);
		khz = quick_pit_calibrate();
		local_irq_restore(flags);
	}
	return khz;
}

extern "C" unsigned long native_calibrate_cpu(void)
{
	unsigned long khz = native_calibrate_cpu_early();
	if (!khz)
		khz = pit_hpet_ptimer_calibrate_cpu();
	return khz;
}

// One TSC read bracketed reference read: the TSC after it, or U64_MAX when every attempt was
// disturbed (an SMI or an emulator's pause between the two TSC reads).
static u64 tsc_read_refs(u64 *p, bool hpet)
{
	u64 thresh = tsc_khz ? tsc_khz >> 5 : TSC_DEFAULT_THRESHOLD;
	for (int i = 0; i < MAX_RETRIES; i++) {
		u64 t1 = rdtsc();
		if (hpet)
			*p = hpet_readl(HPET_COUNTER) & 0xffffffffULL;
		else
			*p = acpi_pm_read_early();
		u64 t2 = rdtsc();
		if ((t2 - t1) < thresh)
			return t2;
	}
	return U64_MAX;
}

extern "C" unsigned long tsc_calc_ref_khz(u64 deltatsc, u64 ref1, u64 ref2, bool hpet, u32 hpet_period_fs)
{
	u64 ns;
	if (hpet) {
		if (ref2 < ref1)
			ref2 += 0x100000000ULL;
		ns = (ref2 - ref1) * hpet_period_fs / 1000000;
	} else {
		if (!ref1 && !ref2)
			return ULONG_NONE;
		if (ref2 < ref1)
			ref2 += (u64)ACPI_PM_MASK + 1;
		ns = (ref2 - ref1) * 1000000000ULL / PMTMR_TICKS_PER_SEC;
	}
	if (!ns)
		return ULONG_NONE;
	return (unsigned long)(deltatsc * 1000000 / ns);
}

// The PIT channel 2 in one-shot mode for `latch` ticks, polled through port B's output bit: the TSC
// cycles per millisecond, or ULONG_NONE when the poll was too short or too irregular to trust.
static unsigned long pit_calibrate_tsc(u32 latch, unsigned long ms, int loopmin)
{
	if (!has_legacy_pic()) {
		// Without the PIT, wait as long as a measurement would have taken; the reference still
		// gets its span.
		for (int i = 0; i < 5; i++)
			udelay(10000);
		return ULONG_NONE;
	}

	outb((u8)((inb(PIT_PORT_B) & ~0x02) | 0x01), PIT_PORT_B);
	outb(0xb0, PIT_MODE);
	outb((u8)(latch & 0xff), PIT_CH2);
	outb((u8)(latch >> 8), PIT_CH2);

	u64 tsc, t1, t2, delta;
	unsigned long tscmin = ULONG_NONE, tscmax = 0;
	int pitcnt = 0;
	tsc = t1 = t2 = rdtsc();
	while ((inb(PIT_PORT_B) & 0x20) == 0) {
		t2 = rdtsc();
		delta = t2 - tsc;
		tsc = t2;
		if ((unsigned long)delta < tscmin)
			tscmin = (unsigned long)delta;
		if ((unsigned long)delta > tscmax)
			tscmax = (unsigned long)delta;
		pitcnt++;
	}

	// Too few polls means the loop was not timing the PIT at all; one step ten times longer than
	// the shortest means something (an SMI, a preempted emulator) stole time in the middle.
	if (pitcnt < loopmin || tscmax > 10 * tscmin)
		return ULONG_NONE;
	return (unsigned long)((t2 - t1) / ms);
}

extern "C" unsigned long tsc_calibrate_with(const struct tsc_cal_ops *ops, bool hpet)
{
	u64 tsc1, tsc2, ref1 = 0, ref2 = 0;
	unsigned long tsc_pit_min = ULONG_NONE, tsc_ref_min = ULONG_NONE;
	u32 latch = CAL_LATCH;
	unsigned long ms = CAL_MS;
	int loopmin = CAL_PIT_LOOPS;
	const char *ref_name = hpet ? "HPET" : "PMTIMER";

	for (int i = 0; i < 3; i++) {
		unsigned long flags;
		local_irq_save(flags);
		tsc1 = ops->read_refs(&ref1, hpet);
		unsigned long tsc_pit_khz = ops->pit_calibrate(latch, ms, loopmin);
		tsc2 = ops->read_refs(&ref2, hpet);
		local_irq_restore(flags);

		if (tsc_pit_khz < tsc_pit_min)
			tsc_pit_min = tsc_pit_khz;

		// No reference, or a disturbed read of it: only the PIT counts for this pass.
		if (ref1 == ref2)
			continue;
		if (tsc1 == U64_MAX || tsc2 == U64_MAX)
			continue;

		unsigned long ref_khz = tsc_calc_ref_khz(tsc2 - tsc1, ref1, ref2, hpet,
		                                         hpet ? ops->hpet_period() : 0);
		if (ref_khz < tsc_ref_min)
			tsc_ref_min = ref_khz;

		// Both agree within 10%: the reference's longer span makes it the better value.
		if (tsc_pit_min != ULONG_NONE && tsc_ref_min != ULONG_NONE) {
			u64 ratio = (u64)tsc_pit_min * 100 / tsc_ref_min;
			if (ratio >= 90 && ratio <= 110) {
				pr_info("PIT calibration matches %s. %d loops\n", ref_name, i + 1);
				return tsc_ref_min;
			}
		}

		// Two short PIT measurements failed: give the last pass a longer span.
		if (i == 1 && tsc_pit_min == ULONG_NONE) {
			latch = CAL2_LATCH;
			ms = CAL2_MS;
			loopmin = CAL2_PIT_LOOPS;
		}
	}

	if (tsc_pit_min == ULONG_NONE) {
		pr_warn("Unable to calibrate against PIT\n");
		if (!hpet && !ref1 && !ref2) {
			pr_notice("No reference (HPET/PMTIMER) available\n");
			return 0;
		}
		if (tsc_ref_min == ULONG_NONE) {
			pr_warn("HPET/PMTIMER calibration failed\n");
			return 0;
		}
		pr_info("using %s reference calibration\n", ref_name);
		return tsc_ref_min;
	}

	if (!hpet && !ref1 && !ref2) {
		pr_info("Using PIT calibration value\n");
		return tsc_pit_min;
	}

	if (tsc_ref_min == ULONG_NONE) {
		pr_warn("HPET/PMTIMER calibration failed. Using PIT calibration.\n");
		return tsc_pit_min;
	}

	pr_warn("PIT calibration deviates from %s: %lu %lu\n", ref_name, tsc_pit_min, tsc_ref_min);
	pr_info("Using PIT calibration value\n");
	return tsc_pit_min;
}

static u32 native_hpet_period(void)
{
	return hpet_readl(HPET_PERIOD);
}

static const struct tsc_cal_ops native_cal_ops = {
	.pit_calibrate = pit_calibrate_tsc,
	.read_refs = tsc_read_refs,
	.hpet_period = native_hpet_period,
};

extern "C" unsigned long pit_hpet_ptimer_calibrate_cpu(void)
{
	return tsc_calibrate_with(&native_cal_ops, is_hpet_enabled());
}

