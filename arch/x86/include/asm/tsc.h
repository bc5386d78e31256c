/* The time-stamp counter: its frequency, its clock sources and its conversion to the scheduler clock. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* One copy of a CPU's cycles-to-nanoseconds conversion: ns = ((cycles * mul) >> shift) + offset. */
struct cyc2ns_data {
	u32 cyc2ns_mul;
	u32 cyc2ns_shift;
	u64 cyc2ns_offset;
};

/* Two copies under a sequence count, so that a reader (even an NMI) never sees half an update. */
struct cyc2ns {
	struct cyc2ns_data data[2];
	u32 seq;
};

/*
 * One processor model's way to its frequency from model-specific registers: the ratio from
 * PLATFORM_INFO (use_msr_plat) or PERF_STATUS, and the bus clock picked by FSB_FREQ & mask, either
 * as multiplier/divider of the 100 MHz reference or, with divider 0, as freqs[] in kHz.
 */
struct muldiv {
	u32 multiplier;
	u32 divider;
};

struct freq_desc {
	bool use_msr_plat;
	struct muldiv muldiv[16];
	u32 freqs[16];
	u32 mask;
};

#define MSR_FSB_FREQ 0x000000cd
#define MSR_PLATFORM_INFO_TSC 0x000000ce /* ratio in bits 8-15 */
#define MSR_IA32_PERF_STATUS_TSC 0x00000198 /* ratio in bits 8-12 of the high word */
#define MSR_IA32_TSC_ADJUST 0x0000003b

/*
 * The measurements the slow calibration combines, replaceable so that its decisions can be checked
 * against a simulated PIT and reference: the TSC kHz from one PIT span (~0UL = unusable), one TSC
 * read bracketing a reference read (U64_MAX = disturbed), and the HPET's period in femtoseconds.
 */
struct tsc_cal_ops {
	unsigned long (*pit_calibrate)(u32 latch, unsigned long ms, int loopmin);
	u64 (*read_refs)(u64 *ref, bool hpet);
	u32 (*hpet_period)(void);
};

__BEGIN_C
extern unsigned int tsc_khz;
extern unsigned int cpu_khz;

/* Start-up: early frequency and scheduler clock from the architecture set-up; the rest at time set-up. */
void tsc_early_init(void);
void tsc_init(void);

u64 native_sched_clock(void);
u64 native_sched_clock_from_tsc(u64 tsc);
bool using_native_sched_clock(void);
void cyc2ns_read_begin(struct cyc2ns_data *data);
void cyc2ns_read_end(void);
u64 __cyc2ns_read(u64 cycles);
void set_cyc2ns_scale(unsigned long khz, int cpu, u64 tsc_now);

void mark_tsc_unstable(const char *reason);
int check_tsc_unstable(void);
int unsynchronized_tsc(void);
bool tsc_clocksource_watchdog_disabled(void);
unsigned long calibrate_delay_is_known(void);
int recalibrate_cpu_khz(void);
void tsc_save_sched_clock_state(void);
void tsc_restore_sched_clock_state(void);
void tsc_resume(void);

/* The platform's calibration operations (x86_platform.calibrate_cpu / calibrate_tsc). */
unsigned long native_calibrate_tsc(void);
unsigned long native_calibrate_cpu_early(void);
unsigned long native_calibrate_cpu(void);
unsigned long cpu_khz_from_msr(void);
/* The PIT against the HPET (when enabled) or the PM timer: three passes, the best value in kHz. */
unsigned long pit_hpet_ptimer_calibrate_cpu(void);
unsigned long tsc_calibrate_with(const struct tsc_cal_ops *ops, bool hpet);

/*
 * The TSC frequency in kHz from a TSC delta and two readings of the reference (the HPET main
 * counter with its period in femtoseconds, or the 24-bit PM timer), allowing for one wrap;
 * ULONG_MAX when the reference gave nothing.
 */
unsigned long tsc_calc_ref_khz(u64 deltatsc, u64 ref1, u64 ref2, bool hpet, u32 hpet_period_fs);
__END_C
