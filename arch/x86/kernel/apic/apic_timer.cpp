/*
 * The local APIC timer as a clock-event device ("lapic", or "lapic-deadline" when the TSC
 * deadline MSR drives it), its calibration against the TSC or jiffies with a cross-check on the
 * ACPI PM timer, and its interrupt.
 */
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/irq.h>
#include <asm/irqflags.h>
#include <asm/irq_vectors.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/time.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <zorvo/acpi_pmtmr.h>
#include <zorvo/bug.h>
#include <zorvo/clockchips.h>
#include <zorvo/cpumask.h>
#include <zorvo/init.h>
#include <zorvo/jiffies.h>
#include <zorvo/kernel.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include "local.h"
#include "apic_timer.h"

/* This CPU's features (only the boot CPU runs, and cpu_info is its record). */
#define this_cpu_has(bit) cpu_has(&cpu_info, (bit))

/* Options "noapictimer" and "nolapic_timer". */
int disable_apic_timer;
/* Timer counts per tick at divide-by-1; 0 while unknown. Set by calibration or the TSC code. */
unsigned int lapic_timer_period;

DEFINE_PER_CPU(struct clock_event_device, lapic_events);

static struct clock_event_device lapic_clockevent = {
	.event_handler = nullptr,
	.set_next_event = lapic_next_event,
	.set_next_ktime = nullptr,
	.next_event = 0,
	.max_delta_ns = 0,
	.min_delta_ns = 0,
	.mult = 1, /* calibration replaces it; 1 keeps the dummy device's arithmetic defined */
	.shift = 32,
	.state_use_accessors = CLOCK_EVT_STATE_DETACHED,
	.features = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_C3STOP |
		    CLOCK_EVT_FEAT_DUMMY,
	.retries = 0,
	.set_state_periodic = lapic_timer_set_periodic,
	.set_state_oneshot = lapic_timer_set_oneshot,
	.set_state_oneshot_stopped = lapic_timer_shutdown,
	.set_state_shutdown = lapic_timer_shutdown,
	.tick_resume = nullptr,
	.broadcast = lapic_timer_broadcast,
	.suspend = nullptr,
	.resume = nullptr,
	.min_delta_ticks = 0,
	.max_delta_ticks = 0,
	.name = "lapic",
	.rating = 100,
	.irq = -1,
	.bound_on = 0,
	.cpumask = nullptr,
	.list = {},
	.owner = nullptr,
};

/* ---- Programming the timer ----------------------------------------------------------------- */

static void __setup_APIC_LVTT(unsigned int clocks, int oneshot, int irqen)
{
	unsigned int lvtt_value, tmp_value;

	lvtt_value = LOCAL_TIMER_VECTOR;
	if (!oneshot)
		lvtt_value |= APIC_LVT_TIMER_PERIODIC;
	else if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		lvtt_value |= APIC_LVT_TIMER_TSCDEADLINE;
	if (!irqen)
		lvtt_value |= APIC_LVT_MASKED;
	apic_write(APIC_LVTT, lvtt_value);

	if (lvtt_value & APIC_LVT_TIMER_TSCDEADLINE) {
		/* The deadline MSR write that follows must not pass the LVTT write. */
		asm volatile("mfence" ::: "memory");
		return;
	}

	tmp_value = apic_read(APIC_TDCR);
	apic_write(APIC_TDCR, (tmp_value & ~(APIC_TDR_DIV_1 | APIC_TDR_DIV_TMBASE)) | APIC_TDR_DIV_16);
	if (!oneshot)
		apic_write(APIC_TMICT, clocks / APIC_DIVISOR);
}

extern "C" int lapic_next_event(unsigned long delta, struct clock_event_device *)
{
	apic_write(APIC_TMICT, (u32)delta);
	return 0;
}

extern "C" int lapic_next_deadline(unsigned long delta, struct clock_event_device *)
{
	weak_wrmsr_fence();
	u64 tsc = rdtsc();
	wrmsrl(MSR_IA32_TSC_DEADLINE, tsc + (((u64)delta) * TSC_DIVISOR));
	return 0;
}

extern "C" int lapic_timer_shutdown(struct clock_event_device *evt)
{
	unsigned int v;

	/* A device that never passed calibration has no hardware behind it. */
	if (evt->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;

	v = apic_read(APIC_LVTT);
	v |= (APIC_LVT_MASKED | LOCAL_TIMER_VECTOR);
	apic_write(APIC_LVTT, v);

	/* Stopping a running timer takes its count to 0, or a zero deadline in deadline mode. */
	if (v & APIC_LVT_TIMER_TSCDEADLINE)
		wrmsrl(MSR_IA32_TSC_DEADLINE, 0);
	else
		apic_write(APIC_TMICT, 0);
	return 0;
}

static inline int lapic_timer_set_state(struct clock_event_device *evt, int oneshot)
{
	if (evt->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;
	__setup_APIC_LVTT(lapic_timer_period, oneshot, 1);
	return 0;
}

extern "C" int lapic_timer_set_periodic(struct clock_event_device *evt)
{
	return lapic_timer_set_state(evt, 0);
}

extern "C" int lapic_timer_set_oneshot(struct clock_event_device *evt)
{
	return lapic_timer_set_state(evt, 1);
}

extern "C" void lapic_timer_broadcast(const struct cpumask *mask)
{
	__apic_send_IPI_mask(mask, LOCAL_TIMER_VECTOR);
}

/* ---- Registration -------------------------------------------------------------------------- */

extern "C" void setup_APIC_timer(void)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);

	if (this_cpu_has(X86_FEATURE_ARAT)) {
		/* The timer keeps running in deep idle states: no broadcast needed, and it is better. */
		lapic_clockevent.features &= ~CLOCK_EVT_FEAT_C3STOP;
		lapic_clockevent.rating = 150;
	}

	memcpy(levt, &lapic_clockevent, sizeof(*levt));
	levt->cpumask = cpumask_of(smp_processor_id());

	if (this_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER)) {
		levt->name = "lapic-deadline";
		levt->features &= ~(CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_DUMMY);
		levt->set_next_event = lapic_next_deadline;
		clockevents_config_and_register(levt, tsc_khz * (1000 / TSC_DIVISOR), 0xF, ~0UL);
	} else {
		clockevents_register_device(levt);
	}
}

extern "C" void setup_secondary_APIC_clock(void)
{
	setup_APIC_timer();
	/* Not built yet: the AMD C1E idle set-up (amd_e400_c1e_apic_setup). */
}

static void __lapic_update_tsc_freq(void *)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);

	if (!this_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return;
	clockevents_update_freq(levt, tsc_khz * (1000 / TSC_DIVISOR));
}

extern "C" void lapic_update_tsc_freq(void)
{
	/* Not built yet: cross-CPU function calls; only this CPU's device is updated. */
	__lapic_update_tsc_freq(nullptr);
}

extern "C" int lapic_init_clockevent(void)
{
	if (!lapic_timer_period)
		return -1;

	/* The tick length in nanoseconds is 10^9 / HZ. */
	lapic_clockevent.mult = lapic_timer_mult(lapic_timer_period);
	lapic_clockevent.max_delta_ns = clockevent_delta2ns(0x7FFFFFFF, &lapic_clockevent);
	lapic_clockevent.max_delta_ticks = 0x7FFFFFFF;
	lapic_clockevent.min_delta_ns = clockevent_delta2ns(0xF, &lapic_clockevent);
	lapic_clockevent.min_delta_ticks = 0xF;
	return 0;
}

extern "C" bool apic_needs_pit(void)
{
	if (!tsc_khz || !cpu_khz)
		return true;
	if (!boot_cpu_has(X86_FEATURE_APIC) || apic_is_disabled)
		return true;
	if (apic_intr_mode == APIC_PIC || apic_intr_mode == APIC_VIRTUAL_WIRE_NO_CONFIG)
		return true;
	if (!boot_cpu_has(X86_FEATURE_ARAT))
		return true;
	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return false;
	if (disable_apic_timer)
		return true;
	return lapic_timer_period == 0;
}

/* ---- Calibration --------------------------------------------------------------------------- */

#define LAPIC_CAL_LOOPS (HZ / 10)

/* Samples taken; read by the calibrating loop while the timer interrupt advances it. */
static int lapic_cal_loops = -1;
static long lapic_cal_t1, lapic_cal_t2;
static unsigned long long lapic_cal_tsc1, lapic_cal_tsc2;
static unsigned long lapic_cal_pm1, lapic_cal_pm2;
static unsigned long lapic_cal_j1, lapic_cal_j2;

extern "C" void lapic_cal_handler(struct clock_event_device *)
{
	unsigned long long tsc = 0;
	long tapic = apic_read(APIC_TMCCT);
	u32 pm = acpi_pm_read_early();

	if (boot_cpu_has(X86_FEATURE_TSC))
		tsc = rdtsc();

	int loop = READ_ONCE(lapic_cal_loops);

	WRITE_ONCE(lapic_cal_loops, loop + 1);
	switch (loop) {
	case 0:
		lapic_cal_t1 = tapic;
		lapic_cal_tsc1 = tsc;
		lapic_cal_pm1 = pm;
		lapic_cal_j1 = jiffies;
		break;
	case LAPIC_CAL_LOOPS:
		lapic_cal_t2 = tapic;
		lapic_cal_tsc2 = tsc;
		if (pm < lapic_cal_pm1)
			pm += ACPI_PM_OVRRUN;
		lapic_cal_pm2 = pm;
		lapic_cal_j2 = jiffies;
		break;
	}
}

/* Cross-checks the APIC (and TSC) delta against the PM timer; true when the PM timer is the reference. */
static bool calibrate_by_pmtimer(u32 deltapm, long *delta, long *deltatsc)
{
	apic_pr_verbose("... PM-Timer delta = %u\n", deltapm);

	/* No PM timer: nothing to check against. */
	if (!deltapm)
		return false;

	struct lapic_pm_check check = lapic_pm_check_delta(deltapm, *delta, *deltatsc);
	if (check.ok) {
		apic_pr_verbose("... PM-Timer result ok\n");
		return true;
	}

	pr_warn("APIC calibration not consistent with PM-Timer: %ldms instead of 100ms\n", check.pm_ms);
	pr_info("APIC delta adjusted to PM-Timer: %lu (%ld)\n", check.delta, *delta);
	*delta = check.delta;
	if (boot_cpu_has(X86_FEATURE_TSC)) {
		apic_pr_verbose("TSC delta adjusted to PM-Timer: %lu (%ld)\n", check.deltatsc, *deltatsc);
		*deltatsc = check.deltatsc;
	}
	return true;
}

/* Waits for the next tick of the reference: the TSC when its rate is known, jiffies otherwise. */
static bool lapic_cal_wait_tick(u64 *tsc_start, u64 tsc_perj, unsigned long *jif_start)
{
	if (tsc_perj) {
		while (rdtsc() - *tsc_start < tsc_perj)
			cpu_relax();
		*tsc_start += tsc_perj;
		return true;
	}
	unsigned long j;
	while ((j = jiffies) == *jif_start)
		cpu_relax();
	*jif_start = j;
	return true;
}

static int __init calibrate_APIC_clock(void)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);
	u64 tsc_perj = 0, tsc_start = 0;
	unsigned long jif_start;
	unsigned long deltaj;
	long delta, deltatsc;
	bool pm_referenced = false;

	/* The deadline timer runs at the TSC rate: nothing to measure. */
	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return 0;

	/* The TSC or hypervisor code may already know the period. */
	if (!lapic_init_clockevent()) {
		apic_pr_verbose("lapic timer already calibrated %d\n", lapic_timer_period);
		lapic_clockevent.features &= ~CLOCK_EVT_FEAT_DUMMY;
		return 0;
	}

	apic_pr_verbose("Using local APIC timer interrupts. Calibrating APIC timer ...\n");

	local_irq_disable();
	/* Periodic, masked, divide by 16, from the largest count. */
	__setup_APIC_LVTT(0xffffffff, 0, 0);

	if (tsc_khz) {
		tsc_perj = (u64)tsc_khz * 1000 / HZ;
		tsc_start = rdtsc();
	}
	jif_start = jiffies;

	local_irq_enable();
	while (READ_ONCE(lapic_cal_loops) <= LAPIC_CAL_LOOPS) {
		lapic_cal_wait_tick(&tsc_start, tsc_perj, &jif_start);
		local_irq_disable();
		lapic_cal_handler(nullptr);
		local_irq_enable();
	}
	local_irq_disable();

	delta = lapic_cal_t1 - lapic_cal_t2;
	apic_pr_verbose("... lapic delta = %ld\n", delta);
	deltatsc = (long)(lapic_cal_tsc2 - lapic_cal_tsc1);

	pm_referenced = calibrate_by_pmtimer((u32)(lapic_cal_pm2 - lapic_cal_pm1), &delta, &deltatsc);

	lapic_timer_period = (unsigned int)((delta * APIC_DIVISOR) / LAPIC_CAL_LOOPS);
	lapic_init_clockevent();

	apic_pr_verbose("..... delta %ld\n", delta);
	apic_pr_verbose("..... mult: %u\n", lapic_clockevent.mult);
	apic_pr_verbose("..... calibration result: %u\n", lapic_timer_period);
	if (boot_cpu_has(X86_FEATURE_TSC))
		apic_pr_verbose("..... CPU clock speed is %ld.%04ld MHz.\n", (deltatsc / LAPIC_CAL_LOOPS) / (1000000 / HZ),
				(deltatsc / LAPIC_CAL_LOOPS) % (1000000 / HZ));
	apic_pr_verbose("..... host bus clock speed is %u.%04u MHz.\n", lapic_timer_period / (1000000 / HZ),
			lapic_timer_period % (1000000 / HZ));

	if (!lapic_timer_period_sane(lapic_timer_period)) {
		local_irq_enable();
		pr_warn("APIC frequency too slow, disabling apic timer\n");
		return -1;
	}

	levt->features &= ~CLOCK_EVT_FEAT_DUMMY;

	/*
	 * Without the PM timer as reference, let the APIC timer itself count ten ticks and compare
	 * with jiffies, which the global tick device advances meanwhile.
	 */
	if (!pm_referenced && global_clock_event) {
		apic_pr_verbose("... verify APIC timer\n");

		levt->event_handler = lapic_cal_handler;
		lapic_timer_set_periodic(levt);
		WRITE_ONCE(lapic_cal_loops, -1);

		local_irq_enable();
		while (READ_ONCE(lapic_cal_loops) <= LAPIC_CAL_LOOPS)
			cpu_relax();
		local_irq_disable();

		lapic_timer_shutdown(levt);

		deltaj = lapic_cal_j2 - lapic_cal_j1;
		apic_pr_verbose("... jiffies delta = %lu\n", deltaj);
		if (lapic_jiffies_delta_ok(deltaj))
			apic_pr_verbose("... jiffies result ok\n");
		else
			levt->features |= CLOCK_EVT_FEAT_DUMMY;
	}
	local_irq_enable();

	if (levt->features & CLOCK_EVT_FEAT_DUMMY) {
		pr_warn("APIC timer disabled due to verification failure\n");
		return -1;
	}
	return 0;
}

extern "C" void __init setup_boot_APIC_clock(void)
{
	if (disable_apic_timer) {
		pr_info("Disabling APIC timer\n");
		/* A dummy device lets the broadcast tick serve this CPU. */
		if (num_possible_cpus() > 1) {
			lapic_clockevent.mult = 1;
			setup_APIC_timer();
		}
		return;
	}

	if (calibrate_APIC_clock()) {
		if (num_possible_cpus() > 1)
			setup_APIC_timer();
		return;
	}

	lapic_clockevent.features &= ~CLOCK_EVT_FEAT_DUMMY;
	setup_APIC_timer();
	/* Not built yet: the AMD C1E idle set-up (amd_e400_c1e_apic_setup). */
}

/* ---- The interrupt ------------------------------------------------------------------------- */

static void local_apic_timer_interrupt(void)
{
	struct clock_event_device *evt = this_cpu_ptr(&lapic_events);

	if (!evt->event_handler) {
		pr_warn("Spurious LAPIC timer interrupt on cpu %d\n", smp_processor_id());
		lapic_timer_shutdown(evt);
		return;
	}
	inc_irq_stat(apic_timer_irqs);
	evt->event_handler(evt);
}

extern "C" void __sysvec_apic_timer_interrupt(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	apic_eoi();
	/* Not built yet: the local_timer_entry and local_timer_exit trace events. */
	local_apic_timer_interrupt();
	set_irq_regs(old_regs);
}

/* ---- Options ------------------------------------------------------------------------------- */

static int __init parse_disable_apic_timer(char *)
{
	disable_apic_timer = 1;
	return 0;
}
early_param("noapictimer", parse_disable_apic_timer);

static int __init parse_nolapic_timer(char *)
{
	disable_apic_timer = 1;
	return 0;
}
early_param("nolapic_timer", parse_nolapic_timer);

static int __init parse_lapic_timer_c2_ok(char *)
{
	local_apic_timer_c2_ok = 1;
	return 0;
}
early_param("lapic_timer_c2_ok", parse_lapic_timer_c2_ok);
