// The time-stamp counter as the system's preferred clock: its frequency at boot, the per-CPU
// cycles-to-nanoseconds conversion of the scheduler clock, and the "tsc-early" and "tsc" clock
// sources, withdrawn from all these uses once the counter is found unstable.
#define pr_fmt(fmt) "tsc: " fmt
#include <zorvo/init.h>
#include <zorvo/bug.h>
#include <zorvo/clocksource.h>
#include <zorvo/cpumask.h>
#include <zorvo/delay.h>
#include <zorvo/errno.h>
#include <zorvo/jiffies.h>
#include <zorvo/kstrtox.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/printk.h>
#include <zorvo/sched/clock.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include <zorvo/time64.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/topology.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>

/* Fields of the clock-source records not named below start at zero. */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

unsigned int tsc_khz;
unsigned int cpu_khz;
static unsigned long tsc_early_khz;

static int tsc_unstable;
// Set by "tsc=reliable" or the TSC-reliable feature: no watchdog and no synchronisation doubts.
static int tsc_clocksource_reliable;
// "tsc=watchdog": the TSC may watch others; "tsc=nowatchdog": nothing watches the TSC.
static bool tsc_as_watchdog;
static bool no_tsc_watchdog;
// "tsc=recalibrate": measure a CPUID/MSR-given frequency against a hardware timer anyway.
static bool tsc_force_recalibrate;

// Whether native_sched_clock reads the counter; off until a frequency is known.
static bool tsc_in_use;

// The scheduler clock saved at suspend, to continue from after resume.
static u64 cyc2ns_suspend;

// Always Running Timer: the TSC as a function of it, when the processor has one.
static struct clocksource_base art_base_clk = {.id = CSID_X86_ART};
static bool have_art;

// Not built yet: the synchronisation code's record of processors whose TSC resets on its own.
static const bool tsc_async_resets = false;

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

extern "C" u64 __cyc2ns_read(u64 cycles)
{
	return cycles_2_ns(cycles);
}

// The new scale continues from the nanoseconds the old one gives at tsc_now, so the clock neither
// jumps nor runs backwards when the frequency is refined.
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

extern "C" int recalibrate_cpu_khz(void)
{
	return 0;
}

extern "C" void tsc_save_sched_clock_state(void)
{
	if (!tsc_in_use && !sched_clock_stable())
		return;
	cyc2ns_suspend = sched_clock();
}

// A sleep state may have reset the counter: shift every CPU's offset so that the clock goes on
// from the value saved at suspend.
extern "C" void tsc_restore_sched_clock_state(void)
{
	if (!tsc_in_use && !sched_clock_stable())
		return;
	unsigned long flags;
	local_irq_save(flags);
	// Both copies at once: no reader runs with interrupts off on this CPU, and the others are
	// still parked.
	this_cpu_ptr(&cyc2ns)->data[0].cyc2ns_offset = 0;
	this_cpu_ptr(&cyc2ns)->data[1].cyc2ns_offset = 0;
	u64 offset = cyc2ns_suspend - sched_clock();
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		per_cpu(cyc2ns, cpu).data[0].cyc2ns_offset = offset;
		per_cpu(cyc2ns, cpu).data[1].cyc2ns_offset = offset;
	}
	local_irq_restore(flags);
}

static u64 read_tsc(struct clocksource *cs)
{
	(void)cs;
	return rdtsc_ordered();
}

static void tsc_cs_mark_unstable(struct clocksource *cs)
{
	(void)cs;
	if (tsc_unstable)
		return;
	tsc_unstable = 1;
	if (using_native_sched_clock())
		clear_sched_clock_stable();
	pr_info("Marking TSC unstable due to clocksource watchdog\n");
}

static void tsc_cs_tick_stable(struct clocksource *cs)
{
	(void)cs;
	if (tsc_unstable)
		return;
	if (using_native_sched_clock())
		sched_clock_tick_stable();
}

static int tsc_cs_enable(struct clocksource *cs)
{
	(void)cs;
	// Not built yet: the vDSO; nothing records that its readers need the TSC clock mode.
	return 0;
}

static void tsc_resume_cs(struct clocksource *cs)
{
	(void)cs;
	tsc_resume();
}

// Registered at boot with the first frequency; withdrawn once "tsc" takes over.
static struct clocksource clocksource_tsc_early = {
	.read = read_tsc,
	.mask = CLOCKSOURCE_MASK(64),
	.uncertainty_margin = 32 * NSEC_PER_MSEC,
	.name = "tsc-early",
	.list = LIST_HEAD_INIT(clocksource_tsc_early.list),
	.rating = 299,
	.id = CSID_X86_TSC_EARLY,
	.vdso_clock_mode = VDSO_CLOCKMODE_TSC,
	.flags = CS_FLAG_CONTINUOUS | CS_FLAG_MUST_VERIFY,
	.enable = tsc_cs_enable,
	.resume = tsc_resume_cs,
	.mark_unstable = tsc_cs_mark_unstable,
	.tick_stable = tsc_cs_tick_stable,
	.wd_list = LIST_HEAD_INIT(clocksource_tsc_early.wd_list),
};

static struct clocksource clocksource_tsc = {
	.read = read_tsc,
	.mask = CLOCKSOURCE_MASK(64),
	.name = "tsc",
	.list = LIST_HEAD_INIT(clocksource_tsc.list),
	.rating = 300,
	.id = CSID_X86_TSC,
	.vdso_clock_mode = VDSO_CLOCKMODE_TSC,
	.flags = CS_FLAG_CONTINUOUS | CS_FLAG_VALID_FOR_HRES | CS_FLAG_MUST_VERIFY | CS_FLAG_VERIFY_PERCPU,
	.enable = tsc_cs_enable,
	.resume = tsc_resume_cs,
	.mark_unstable = tsc_cs_mark_unstable,
	.tick_stable = tsc_cs_tick_stable,
	.wd_list = LIST_HEAD_INIT(clocksource_tsc.wd_list),
};

extern "C" void tsc_resume(void)
{
	// Not built yet: the TSC_ADJUST check of the synchronisation code (tsc_verify_tsc_adjust).
}

extern "C" void mark_tsc_unstable(const char *reason)
{
	if (tsc_unstable)
		return;
	tsc_unstable = 1;
	if (using_native_sched_clock())
		clear_sched_clock_stable();
	pr_info("Marking TSC unstable due to %s\n", reason);
	clocksource_mark_unstable(&clocksource_tsc_early);
	clocksource_mark_unstable(&clocksource_tsc);
}

extern "C" int unsynchronized_tsc(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || tsc_unstable)
		return 1;
	if (apic_is_clustered_box())
		return 1;
	if (boot_cpu_has(X86_FEATURE_CONSTANT_TSC))
		return 0;
	if (tsc_clocksource_reliable)
		return 0;
	// Intel keeps the TSCs of all packages in step; other vendors only within one package.
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL && __max_logical_packages > 1)
		return 1;
	return 0;
}

extern "C" bool tsc_clocksource_watchdog_disabled(void)
{
	return !(clocksource_tsc.flags & CS_FLAG_MUST_VERIFY) && tsc_as_watchdog && !no_tsc_watchdog;
}

static void tsc_disable_clocksource_watchdog(void)
{
	clocksource_tsc_early.flags &= ~CS_FLAG_MUST_VERIFY;
	clocksource_tsc.flags &= ~CS_FLAG_MUST_VERIFY;
}

extern "C" unsigned long calibrate_delay_is_known(void)
{
	if (!boot_cpu_has(X86_FEATURE_CONSTANT_TSC))
		return 0;
	if (!tsc_unstable)
		return per_cpu(cpu_loops_per_jiffy, 0);
	// Not built yet: the CPU topology's package siblings; with the boot CPU alone there is no
	// other CPU of the same package to take the value from.
	return 0;
}

static int __init notsc_setup(char *str)
{
	(void)str;
	mark_tsc_unstable("boot parameter notsc");
	return 1;
}
__setup("notsc", notsc_setup);

// Each "tsc=" names one word, and several may be given; "nowatchdog" wins over "watchdog" in
// either order.
static int __init tsc_setup(char *str)
{
	if (!strcmp(str, "reliable"))
		tsc_clocksource_reliable = 1;
	if (!strcmp(str, "unstable"))
		mark_tsc_unstable("boot parameter");
	if (!strcmp(str, "nowatchdog")) {
		no_tsc_watchdog = true;
		if (tsc_as_watchdog)
			pr_alert("%s: Overriding earlier tsc=watchdog with tsc=nowatchdog\n", __func__);
		tsc_as_watchdog = false;
	}
	if (!strcmp(str, "recalibrate"))
		tsc_force_recalibrate = true;
	if (!strcmp(str, "watchdog")) {
		if (no_tsc_watchdog)
			pr_alert("%s: tsc=watchdog overridden by earlier tsc=nowatchdog\n", __func__);
		else
			tsc_as_watchdog = true;
	}
	return 1;
}
__setup("tsc=", tsc_setup);

static int __init tsc_early_khz_setup(char *buf)
{
	return kstrtoul(buf, 0, &tsc_early_khz);
}
early_param("tsc_early_khz", tsc_early_khz_setup);

static unsigned long khz_diff(unsigned long a, unsigned long b)
{
	return a > b ? a - b : b - a;
}

static bool __init determine_cpu_tsc_frequencies(bool early)
{
	WARN_ON(cpu_khz || tsc_khz);

	if (early) {
		cpu_khz = (unsigned int)x86_platform.calibrate_cpu();
		if (tsc_early_khz) {
			tsc_khz = (unsigned int)tsc_early_khz;
		} else {
			tsc_khz = (unsigned int)x86_platform.calibrate_tsc();
			clocksource_tsc.freq_khz = tsc_khz;
		}
	} else {
		// Only the native operations leave the work to this late pass.
		WARN_ON(x86_platform.calibrate_cpu != native_calibrate_cpu);
		cpu_khz = (unsigned int)pit_hpet_ptimer_calibrate_cpu();
	}

	// The TSC's own value is the authority when the processor's differs from it by over 10%.
	if (tsc_khz == 0)
		tsc_khz = cpu_khz;
	else if (khz_diff(cpu_khz, tsc_khz) * 10 > tsc_khz)
		cpu_khz = tsc_khz;

	if (tsc_khz == 0)
		return false;

	pr_info("Detected %lu.%03lu MHz processor\n", (unsigned long)cpu_khz / 1000,
	        (unsigned long)cpu_khz % 1000);
	if (cpu_khz != tsc_khz)
		pr_info("Detected %lu.%03lu MHz TSC", (unsigned long)tsc_khz / 1000,
		        (unsigned long)tsc_khz % 1000);
	return true;
}

static void tsc_enable_sched_clock(void)
{
	loops_per_jiffy = (unsigned long)tsc_khz * (1000 / HZ);
	use_tsc_delay();
	// Not built yet: the TSC_ADJUST check of the synchronisation code
	// (tsc_store_and_check_tsc_adjust).
	struct cyc2ns *c2n = this_cpu_ptr(&cyc2ns);
	c2n->seq = 0;
	// Found late, after the tick has run: the TSC clock continues from the tick-based one rather
	// than starting again from zero, so the scheduler clock never steps back.
	if (!tsc_in_use) {
		u64 ns_before = native_sched_clock();
		for (auto &d : c2n->data) {
			d.cyc2ns_mul = 0;
			d.cyc2ns_shift = 0;
			d.cyc2ns_offset = ns_before;
		}
	}
	set_cyc2ns_scale(tsc_khz, (int)smp_processor_id(), rdtsc());
	tsc_in_use = true;
}

extern "C" void __init tsc_early_init(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC))
		return;
	if (!determine_cpu_tsc_frequencies(true))
		return;
	tsc_enable_sched_clock();
}

// The Always Running Timer that device timestamps count in: the TSC is ART * numerator /
// denominator + TSC_ADJUST, where the crystal leaf gives the ratio.
static void __init detect_art(void)
{
	if (boot_cpu_data.cpuid_level < 0x15)
		return;
	// A hypervisor may scale or offset the TSC behind the ART's back; without a non-stop TSC and
	// TSC_ADJUST the relation does not hold across idle and resets.
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR) || !boot_cpu_has(X86_FEATURE_NONSTOP_TSC) ||
	    !boot_cpu_has(X86_FEATURE_TSC_ADJUST) || tsc_async_resets)
		return;
	u32 denominator, numerator, crystal_hz, edx;
	cpuid_count(0x15, 0, &denominator, &numerator, &crystal_hz, &edx);
	if (denominator == 0)
		return;
	art_base_clk.denominator = denominator;
	art_base_clk.numerator = numerator;
	art_base_clk.freq_khz = crystal_hz / 1000;
	u64 adjust = 0;
	rdmsrl_safe(MSR_IA32_TSC_ADJUST, &adjust);
	art_base_clk.offset = adjust;
	have_art = true;
	setup_force_cpu_cap(X86_FEATURE_ART);
}

extern "C" void __init tsc_init(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC)) {
		setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
		return;
	}

	x86_platform.calibrate_cpu = native_calibrate_cpu;

	if (!tsc_khz) {
		// The early pass found nothing (the quick PIT calibration fails when the emulator is
		// busy): measure again, longer and against the HPET or PM timer.
		if (!determine_cpu_tsc_frequencies(false)) {
			mark_tsc_unstable("could not calculate TSC khz");
			setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
			return;
		}
		tsc_enable_sched_clock();
	}

	// The other CPUs start from the boot CPU's conversion; each copy's sequence starts even.
	struct cyc2ns *boot = this_cpu_ptr(&cyc2ns);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct cyc2ns *c2n = &per_cpu(cyc2ns, cpu);
		if (c2n == boot)
			continue;
		c2n->data[0] = boot->data[0];
		c2n->data[1] = boot->data[1];
		c2n->seq = 0;
	}

	timer_loops_per_jiffy = (unsigned long)tsc_khz * (1000 / HZ);

	if (boot_cpu_has(X86_FEATURE_TSC_RELIABLE))
		tsc_clocksource_reliable = 1;

	// A constant, non-stop TSC with TSC_ADJUST on a small machine needs no watching.
	if (boot_cpu_has(X86_FEATURE_CONSTANT_TSC) && boot_cpu_has(X86_FEATURE_NONSTOP_TSC) &&
	    boot_cpu_has(X86_FEATURE_TSC_ADJUST) && __max_logical_packages <= 4)
		tsc_disable_clocksource_watchdog();

	if (unsynchronized_tsc()) {
		mark_tsc_unstable("TSCs unsynchronized");
		return;
	}

	if (tsc_clocksource_reliable || no_tsc_watchdog)
		tsc_disable_clocksource_watchdog();

	clocksource_register_khz(&clocksource_tsc_early, tsc_khz);
	detect_art();
}

// "tsc" in place of "tsc-early", at the frequency known now.
static void tsc_register_final(void)
{
	if (have_art)
		clocksource_tsc.base = &art_base_clk;
	clocksource_register_khz(&clocksource_tsc, tsc_khz);
}

static int __init init_tsc_clocksource(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || !tsc_khz)
		return 0;

	if (tsc_unstable) {
		clocksource_unregister(&clocksource_tsc_early);
		return 0;
	}

	if (boot_cpu_has(X86_FEATURE_NONSTOP_TSC_S3))
		clocksource_tsc.flags |= CS_FLAG_SUSPEND_NONSTOP;

	// A frequency the processor reported needs no refinement.
	if (boot_cpu_has(X86_FEATURE_TSC_KNOWN_FREQ)) {
		tsc_register_final();
		clocksource_unregister(&clocksource_tsc_early);
		if (!tsc_force_recalibrate)
			return 0;
	}

	// Not built yet: the system workqueue and its delayed work, which would run the refinement
	// (one second of TSC against the HPET or PM timer, accepted within 1% of tsc_khz, or the
	// comparison only with "tsc=recalibrate"); "tsc" takes over at the boot frequency instead.
	if (!boot_cpu_has(X86_FEATURE_TSC_KNOWN_FREQ)) {
		tsc_register_final();
		clocksource_unregister(&clocksource_tsc_early);
	}
	return 0;
}
device_initcall(init_tsc_clocksource);

static int __init cpufreq_register_tsc_scaling(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || boot_cpu_has(X86_FEATURE_CONSTANT_TSC))
		return 0;
	// Not built yet: CPU-frequency transition notifiers (time_cpufreq_notifier); a TSC that
	// changes rate with the processor clock is left to the clock-source watchdog.
	return 0;
}
core_initcall(cpufreq_register_tsc_scaling);
