/*
 * One timer-interrupt tick with nothing to do, from the interrupted instruction to the one after
 * it: a loop that only reads the time-stamp counter sees each tick as one gap between two
 * readings. Under -icount shift=0 the counter counts instructions, so the gap less the loop's own
 * step is the instructions of the whole interrupt: entry, the tick's jiffies and wall-time update,
 * the per-CPU process-time update and scheduler tick, and the exit.
 */
#include <zorvo/clockchips.h>
#include <zorvo/printk.h>
#include <zorvo/sort.h>
#include <zorvo/smp.h>
#include <zorvo/tick.h>
#include <zorvo/timekeeping.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include "kbench.h"

static constexpr unsigned int tick_samples = 64;
/* A gap this long cannot be the loop alone: an interrupt came in between. */
static constexpr u64 tick_gap_floor = 200;
/* Give up after this many loop turns without enough ticks (no tick running). */
static constexpr u64 tick_max_turns = 400000000ULL;

static int cmp_u64(const void *a, const void *b)
{
	u64 x = *(const u64 *)a, y = *(const u64 *)b;
	return x < y ? -1 : x > y;
}

void bench_idle_tick(const char *name)
{
	static u64 gaps[tick_samples];
	struct tick_device *td = tick_get_device((int)smp_processor_id());

	if (!td->evtdev || irqs_disabled()) {
		pr_info("bench: %s: unavailable (no tick running)\n", name);
		return;
	}

	unsigned int n = 0;
	u64 step = ~0ULL, turns = 0;
	u64 prev = rdtsc();
	// The first gaps may still carry start-up work (timers of boot); skip a few ticks.
	unsigned int skip = 8;
	while (n < tick_samples && turns++ < tick_max_turns) {
		u64 now = rdtsc();
		u64 gap = now - prev;
		prev = now;
		if (gap < step)
			step = gap;
		if (gap < tick_gap_floor)
			continue;
		if (skip) {
			skip--;
			continue;
		}
		gaps[n++] = gap;
	}
	if (n < tick_samples) {
		pr_info("bench: %s: unavailable (%u ticks seen)\n", name, n);
		return;
	}
	sort(gaps, n, sizeof(gaps[0]), cmp_u64, nullptr);
	u64 median = gaps[n / 2] - step, least = gaps[0] - step;
	pr_info("bench: %s: %llu cycles/op (least %llu, most %llu)\n", name, (unsigned long long)median,
	        (unsigned long long)least, (unsigned long long)(gaps[n - 1] - step));

}

/* The monotonic clock's reader, which the tick and every timer path call. */
void bench_ktime_get(const char *name)
{
	unsigned long flags;

	local_irq_save(flags);
	u64 t0 = rdtsc_ordered();
	for (unsigned int i = 0; i < 10000; i++)
		(void)ktime_get();
	u64 t1 = rdtsc_ordered();
	local_irq_restore(flags);
	pr_info("bench: %s: %llu cycles/op\n", name, (unsigned long long)((t1 - t0) / 10000));
}
