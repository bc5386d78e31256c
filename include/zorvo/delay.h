/*
 * Busy-wait delays and the calibration of their loop count. A "loop" is one unit of the chosen
 * back end: one iteration of the instruction loop, or one TSC cycle.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>

__BEGIN_C
/* Delay loops per tick of the 100 Hz clock; the calling CPU's own value wins when it has one. */
extern unsigned long loops_per_jiffy;
/* Each CPU's calibrated value; 0 until that CPU was calibrated. */
DECLARE_PER_CPU(unsigned long, cpu_loops_per_jiffy);
/* From "lpj=" or a hypervisor's set-up; 0 = not given. */
extern unsigned long preset_loops_per_jiffy;
/* From the timer's frequency (TSC kHz * 1000 / HZ), set by the TSC set-up; 0 = unknown. */
extern unsigned long timer_loops_per_jiffy;

void calibrate_delay(void);
/* Hook run after each calibration; nothing to do on this platform. */
void calibration_delay_done(void);

/* 0 with the free-running counter stored, when the delay back end counts TSC cycles; else -1. */
int read_current_timer(unsigned long *timer_val);

void __delay(unsigned long loops);
/* Waits xloops / 2^32 seconds. */
void __const_udelay(unsigned long xloops);
void __udelay(unsigned long usecs);
void __ndelay(unsigned long nsecs);
__END_C

/* Scale factors to xloops: 2^32 / 10^6 and 2^32 / 10^9, rounded up. */
#define UDELAY_MULT 0x10c7UL
#define NDELAY_MULT 0x5UL

/* Longest single udelay/ndelay: beyond it the product overflows; longer waits use mdelay. */
#define MAX_UDELAY_MS 5

static inline void udelay(unsigned long usecs)
{
	if (__builtin_constant_p(usecs))
		__const_udelay(usecs * UDELAY_MULT);
	else
		__udelay(usecs);
}

static inline void ndelay(unsigned long nsecs)
{
	if (__builtin_constant_p(nsecs))
		__const_udelay(nsecs * NDELAY_MULT);
	else
		__ndelay(nsecs);
}

/* Milliseconds in slices of at most MAX_UDELAY_MS, so the microsecond product never overflows. */
static inline void mdelay(unsigned long ms)
{
	while (ms > MAX_UDELAY_MS) {
		udelay(MAX_UDELAY_MS * 1000);
		ms -= MAX_UDELAY_MS;
	}
	udelay(ms * 1000);
}
