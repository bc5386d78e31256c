// The time-stamp counter as the scheduler clock: its frequency at boot and the per-CPU
// cycles-to-nanoseconds conversion.
#define pr_fmt(fmt) "tsc: " fmt
#include <zorvo/init.h>
#include <zorvo/printk.h>
#include <zorvo/kstrtox.h>
#include <zorvo/jiffies.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/smp.h>
#include <zorvo/clocksource.h>
#include <zorvo/sched/clock.h>
#include <asm/tsc.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/cpufeature.h>
#include <asm/special_insns.h>

#define PIT_TICK_RATE 1193182UL
#define MAX_QUICK_PIT_MS 50
#define MAX_QUICK_PIT_ITERATIONS (MAX_QUICK_PIT_MS * PIT_TICK_RATE / 1000 / 256)

unsigned int tsc_khz;
unsigned int cpu_khz;
static unsigned long tsc_early_khz;
static int tsc_unstable;
// Whether native_sched_clock reads the counter; off until a frequency is known.
static bool tsc_in_use;

static DEFINE_PER_CPU_ALIGNED(struct cyc2ns, cyc2ns);

// Inline in cycles_2_ns: the scheduler clock reads it on every wake-up and switch.
static __always_inline void __cyc2ns_read_begin(struct cyc2ns_data *data)
{
	u32 seq, idx;
	do {
		seq = __atomic_load_n(&this_cpu_ptr(&cyc2ns)->seq, __ATOMIC_ACQUIRE);
		idx = seq & 1;
		struct cyc2ns_data *src = &this_cpu_ptr(&cyc2ns)->data[idx];
		data->cyc2ns_offset = READ_ONCE(src->cyc2ns_offset);
		data->cyc2ns_mul = READ_ONCE(src->cyc2ns_mul);
		data->cyc2ns_shift = READ_ONCE(src->cyc2ns_shift);
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
	} while (seq != __atomic_load_n(&this_cpu_ptr(&cyc2ns)->seq, __ATOMIC_RELAXED));
}

extern "C" void cyc2ns_read_begin(struct cyc2ns_data *data)
{
	__cyc2ns_read_begin(data);
}

extern "C" void cyc2ns_read_end(void)
{
}

static inline u64 mul_u64_u32_shr(u64 a, u32 mul, u32 shift)
{
	return (u64)(((u128)a * mul) >> shift);
}

static u64 cycles_2_ns(u64 cyc)
{
	struct cyc2ns_data data;
	__cyc2ns_read_begin(&data);
	u64 ns = data.cyc2ns_offset + mul_u64_u32_shr(cyc, data.cyc2ns_mul, data.cyc2ns_shift);
	cyc2ns_read_end();
	return ns;
}

static void __set_cyc2ns_scale(unsigned long khz, int cpu, u64 tsc_now)
{
	u64 ns_now = cycles_2_ns(tsc_now);
	struct cyc2ns_data data;
	clocks_calc_mult_shift(&data.cyc2ns_mul, &data.cyc2ns_shift, (u32)khz, NSEC_PER_MSEC, 0);
	// Performance-counter pages shown to user space expect a shift below 32.
	if (data.cyc2ns_shift == 32) {
		data.cyc2ns_shift = 31;
		data.cyc2ns_mul >>= 1;
	}
	data.cyc2ns_offset = ns_now - mul_u64_u32_shr(tsc_now, data.cyc2ns_mul, data.cyc2ns_shift);

	struct cyc2ns *c2n = &per_cpu(cyc2ns, cpu);
	__atomic_fetch_add(&c2n->seq, 1, __ATOMIC_RELEASE);
	c2n->data[0] = data;
	__atomic_fetch_add(&c2n->seq, 1, __ATOMIC_RELEASE);
	c2n->data[1] = data;
}

extern "C" void set_cyc2ns_scale(unsigned long khz, int cpu, u64 tsc_now)
{
	if (!khz)
		return;
	unsigned long flags;
	local_irq_save(flags);
	sched_clock_idle_sleep_event();
	__set_cyc2ns_scale(khz, cpu, tsc_now);
	sched_clock_idle_wakeup_event();
	local_irq_restore(flags);
}

extern "C" u64 native_sched_clock(void)
{
	if (tsc_in_use)
		return cycles_2_ns(rdtsc());
	// Before the counter's frequency is known: the tick count since boot.
	return (jiffies_64 - INITIAL_JIFFIES) * (1000000000ULL / HZ);
}

extern "C" u64 native_sched_clock_from_tsc(u64 tsc)
{
	return cycles_2_ns(tsc);
}

// Not built yet: paravirtual operations; the scheduler clock is always the native one.
extern "C" u64 sched_clock_noinstr(void)
{
	return native_sched_clock();
}

extern "C" u64 sched_clock(void)
{
	return sched_clock_noinstr();
}

extern "C" bool using_native_sched_clock(void)
{
	return true;
}

extern "C" int check_tsc_unstable(void)
{
	return tsc_unstable;
}

extern "C" void mark_tsc_unstable(const char *reason)
{
	if (tsc_unstable)
		return;
	tsc_unstable = 1;
	if (using_native_sched_clock())
		clear_sched_clock_stable();
	pr_info("Marking TSC unstable due to %s\n", reason);
	// Not built yet: clock sources; the two TSC clock sources are not demoted.
}

static int __init tsc_early_khz_setup(char *buf)
{
	return kstrtoul(buf, 0, &tsc_early_khz);
}
early_param("tsc_early_khz", tsc_early_khz_setup);

// The counter's frequency from CPUID leaf 0x15 (crystal and ratio), on Intel processors only.
extern "C" unsigned long native_calibrate_tsc(void)
{
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL || boot_cpu_data.cpuid_level < 0x15)
		return 0;
	u32 denominator, numerator, crystal_hz, edx;
	cpuid_count(0x15, 0, &denominator, &numerator, &crystal_hz, &edx);
	if (!denominator || !numerator)
		return 0;
	unsigned long crystal_khz = crystal_hz / 1000;
	if (boot_cpu_data.x86 == 6 && boot_cpu_data.x86_model == 0x5f && !crystal_khz)
		crystal_khz = 25000;
	if (!crystal_khz && boot_cpu_data.cpuid_level >= 0x16) {
		u32 base_mhz, b, c, d;
		cpuid_count(0x16, 0, &base_mhz, &b, &c, &d);
		crystal_khz = (unsigned long)base_mhz * 1000 * denominator / numerator;
	}
	if (!crystal_khz)
		return 0;
	// Not built yet: the known-frequency and reliable features, and the local APIC timer period
	// derived from the crystal.
	return crystal_khz * numerator / denominator;
}

// One reading of PIT channel 2's counter: true if its high byte is val.
static inline bool pit_verify_msb(u8 val)
{
	inb(0x42);
	return inb(0x42) == val;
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
	outb((u8)((inb(0x61) & ~0x02) | 0x01), 0x61);
	outb(0xb0, 0x43);
	outb(0xff, 0x42);
	outb(0xff, 0x42);
	pit_verify_msb(0);

	u64 tsc, delta, d1, d2;
	if (pit_expect_msb(0xff, &tsc, &d1)) {
		for (unsigned long i = 1; i <= MAX_QUICK_PIT_ITERATIONS; i++) {
			if (!pit_expect_msb((u8)(0xff - i), &delta, &d2))
				break;
			delta -= tsc;
			if (i == 1 && d1 + d2 >= (delta * MAX_QUICK_PIT_ITERATIONS) >> 11)
				return 0;
			if (d1 + d2 >= delta >> 11)
				continue;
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
	// Not built yet: the processor frequency from model-specific registers (cpu_khz_from_msr).
	if (!khz) {
		// Not built yet: legacy PIC detection; the PIT is assumed present.
		unsigned long flags;
		local_irq_save(flags);
		khz = quick_pit_calibrate();
		local_irq_restore(flags);
	}
	return khz;
}

static bool __init determine_cpu_tsc_frequencies(void)
{
	cpu_khz = (unsigned int)native_calibrate_cpu_early();
	tsc_khz = (unsigned int)(tsc_early_khz ? tsc_early_khz : native_calibrate_tsc());
	if (!tsc_khz)
		tsc_khz = cpu_khz;
	else if ((unsigned long)(cpu_khz > tsc_khz ? cpu_khz - tsc_khz : tsc_khz - cpu_khz) * 10 > tsc_khz)
		cpu_khz = tsc_khz;
	if (!tsc_khz)
		return false;
	pr_info("Detected %lu.%03lu MHz processor\n", (unsigned long)cpu_khz / 1000,
	        (unsigned long)cpu_khz % 1000);
	if (cpu_khz != tsc_khz)
		pr_info("Detected %lu.%03lu MHz TSC", (unsigned long)tsc_khz / 1000,
		        (unsigned long)tsc_khz % 1000);
	return true;
}

static void __init tsc_enable_sched_clock(void)
{
	// Not built yet: the delay loop (loops_per_jiffy, TSC-based delays) and the TSC_ADJUST check.
	this_cpu_ptr(&cyc2ns)->seq = 0;
	set_cyc2ns_scale(tsc_khz, (int)smp_processor_id(), rdtsc());
	tsc_in_use = true;
}

extern "C" void __init tsc_early_init(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC))
		return;
	if (!determine_cpu_tsc_frequencies())
		return;
	tsc_enable_sched_clock();
}
