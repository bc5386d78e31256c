/*
 * Arming and cancelling a high-resolution timer: hrtimer_start of a relative expiry far enough
 * ahead that it never fires during the loop, then hrtimer_cancel. The figure is counter ticks
 * (instructions, under -icount shift=0) per start-and-cancel pair.
 */
#include <zorvo/hrtimer.h>
#include <zorvo/printk.h>
#include <asm/special_insns.h>
#include "kbench.h"

static constexpr unsigned int arm_cancel_warmup = 1000;
static constexpr unsigned int arm_cancel_rounds = 20000;

static enum hrtimer_restart bench_never_fn(struct hrtimer *)
{
	return HRTIMER_NORESTART;
}

void bench_hrtimer_arm_cancel(const char *name)
{
	static struct hrtimer t;
	unsigned int cancelled = 0;

	hrtimer_setup(&t, bench_never_fn, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	for (unsigned int i = 0; i < arm_cancel_warmup; i++) {
		hrtimer_start(&t, ms_to_ktime(1000), HRTIMER_MODE_REL);
		hrtimer_cancel(&t);
	}
	u64 t0 = rdtsc_ordered();
	for (unsigned int i = 0; i < arm_cancel_rounds; i++) {
		hrtimer_start(&t, ms_to_ktime(1000), HRTIMER_MODE_REL);
		cancelled += (unsigned int)hrtimer_cancel(&t);
	}
	u64 t1 = rdtsc_ordered();
	pr_info("bench: %s: %llu cycles/op\n", name, (unsigned long long)((t1 - t0) / arm_cancel_rounds));
	// Every pair must have found the timer queued, or the loop measured something else.
	if (cancelled != arm_cancel_rounds)
		pr_info("bench: %s: only %u of %u cancels found the timer queued\n", name, cancelled,
			arm_cancel_rounds);
}
