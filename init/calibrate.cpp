// Delay-loop calibration: how many delay loops make one tick, reported once as BogoMIPS.
#include <zorvo/init.h>
#include <zorvo/delay.h>
#include <zorvo/jiffies.h>
#include <zorvo/kstrtox.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/printk.h>
#include <zorvo/smp.h>
#include <asm/tsc.h>

unsigned long loops_per_jiffy = 1UL << 12;
DEFINE_PER_CPU(unsigned long, cpu_loops_per_jiffy);
unsigned long preset_loops_per_jiffy;
unsigned long timer_loops_per_jiffy;

static int __init lpj_setup(char *str)
{
	preset_loops_per_jiffy = simple_strtoul(str, NULL, 0);
	return 1;
}
__setup("lpj=", lpj_setup);

#define DELAY_CALIBRATION_TICKS ((HZ < 100) ? 1 : (HZ / 100))
#define MAX_DIRECT_CALIBRATION_RETRIES 5

// The free-running counter's advance over one tick, when the delay back end counts in its units:
// five samples between tick edges, each kept only when the edges were seen closely enough, then
// the outliers dropped until the rest agree within an eighth.
static unsigned long calibrate_delay_direct(void)
{
	unsigned long pre_start, start, post_start;
	unsigned long pre_end, end, post_end;
	unsigned long start_jiffies;
	unsigned long timer_rate_min, timer_rate_max;
	unsigned long good_timer_sum = 0;
	unsigned long good_timer_count = 0;
	unsigned long measured_times[MAX_DIRECT_CALIBRATION_RETRIES];
	int max = -1; // index of the largest good sample
	int min = -1; // index of the smallest good sample
	int i;

	if (read_current_timer(&pre_start) < 0)
		return 0;

	for (i = 0; i < MAX_DIRECT_CALIBRATION_RETRIES; i++) {
		pre_start = 0;
		read_current_timer(&start);
		start_jiffies = jiffies;
		while (time_before_eq(jiffies, start_jiffies + 1)) {
			pre_start = start;
			read_current_timer(&start);
		}
		read_current_timer(&post_start);

		pre_end = 0;
		end = post_start;
		while (time_before_eq(jiffies, start_jiffies + 1 + DELAY_CALIBRATION_TICKS)) {
			pre_end = end;
			read_current_timer(&end);
		}
		read_current_timer(&post_end);

		timer_rate_max = (post_end - pre_start) / DELAY_CALIBRATION_TICKS;
		timer_rate_min = (pre_end - post_start) / DELAY_CALIBRATION_TICKS;

		if (start >= post_end)
			pr_notice("calibrate_delay_direct() ignoring timer_rate as we had a TSC wrap around start=%lu >=post_end=%lu\n",
			          start, post_end);
		if (start < post_end && pre_start != 0 && pre_end != 0 &&
		    (timer_rate_max - timer_rate_min) < (timer_rate_max >> 3)) {
			good_timer_count++;
			good_timer_sum += timer_rate_max;
			measured_times[i] = timer_rate_max;
			if (max < 0 || timer_rate_max > measured_times[max])
				max = i;
			if (min < 0 || timer_rate_max < measured_times[min])
				min = i;
		} else {
			measured_times[i] = 0;
		}
	}

	while (good_timer_count > 1) {
		unsigned long estimate = good_timer_sum / good_timer_count;
		unsigned long maxdiff = estimate >> 3;

		if (measured_times[max] - measured_times[min] < maxdiff)
			return estimate;

		// Drop the sample farther from the mean (the largest on a tie) and recount.
		good_timer_sum = 0;
		good_timer_count = 0;
		if ((measured_times[max] - estimate) < (estimate - measured_times[min])) {
			pr_notice("calibrate_delay_direct() dropping min bogoMips estimate %d = %lu\n", min,
			          measured_times[min]);
			measured_times[min] = 0;
			min = max;
		} else {
			pr_notice("calibrate_delay_direct() dropping max bogoMips estimate %d = %lu\n", max,
			          measured_times[max]);
			measured_times[max] = 0;
			max = min;
		}

		for (i = 0; i < MAX_DIRECT_CALIBRATION_RETRIES; i++) {
			if (measured_times[i] == 0)
				continue;
			good_timer_count++;
			good_timer_sum += measured_times[i];
			if (measured_times[i] < measured_times[min])
				min = i;
			if (measured_times[i] > measured_times[max])
				max = i;
		}
	}

	pr_notice("calibrate_delay_direct() failed to get a good estimate for loops_per_jiffy.\n"
	          "Probably due to long platform interrupts. Consider using \"lpj=\" boot option.\n");
	return 0;
}

#define LPS_PREC 8

// The largest delay count that still fits within one tick, to 8 bits of precision: a coarse search
// in growing bands of 4096-loop trials, then halving steps each timed from a fresh tick edge.
static unsigned long calibrate_delay_search(void)
{
	unsigned long lpj, lpj_base, ticks, loopadd, loopadd_base, chop_limit;
	int trials = 0, band = 0, trial_in_band = 0;

	lpj = (1 << 12);

	ticks = jiffies;
	while (ticks == jiffies)
		;
	ticks = jiffies;
	while (ticks == jiffies) {
		if (++trial_in_band == (1 << band)) {
			++band;
			trial_in_band = 0;
		}
		__delay(lpj * band);
		trials += band;
	}
	// The last trial overshot the tick.
	lpj_base = lpj * (unsigned long)(trials - band);
	loopadd_base = lpj * (unsigned long)band;

	for (;;) {
		lpj = lpj_base;
		loopadd = loopadd_base;
		chop_limit = lpj >> LPS_PREC;
		while (loopadd > chop_limit) {
			lpj += loopadd;
			ticks = jiffies;
			while (ticks == jiffies)
				;
			ticks = jiffies;
			__delay(lpj);
			if (jiffies != ticks)
				lpj -= loopadd;
			loopadd >>= 1;
		}
		// Every step was kept: the coarse stage underestimated badly, so search again above.
		if (lpj + loopadd * 2 == lpj_base + loopadd_base * 2) {
			lpj_base = lpj;
			loopadd_base <<= 2;
			continue;
		}
		break;
	}
	return lpj;
}

static bool calibration_reported;

extern "C" void calibrate_delay(void)
{
	unsigned long lpj;
	int this_cpu = (int)smp_processor_id();

	if (per_cpu(cpu_loops_per_jiffy, this_cpu)) {
		lpj = per_cpu(cpu_loops_per_jiffy, this_cpu);
		if (!calibration_reported)
			pr_info("Calibrating delay loop (skipped) already calibrated this CPU");
	} else if (preset_loops_per_jiffy) {
		lpj = preset_loops_per_jiffy;
		if (!calibration_reported)
			pr_info("Calibrating delay loop (skipped) preset value.. ");
	} else if ((!calibration_reported) && timer_loops_per_jiffy) {
		lpj = timer_loops_per_jiffy;
		pr_info("Calibrating delay loop (skipped), value calculated using timer frequency.. ");
	} else if ((lpj = calibrate_delay_is_known())) {
		;
	} else if ((lpj = calibrate_delay_direct()) != 0) {
		if (!calibration_reported)
			pr_info("Calibrating delay using timer specific routine.. ");
	} else {
		if (!calibration_reported)
			pr_info("Calibrating delay loop... ");
		lpj = calibrate_delay_search();
	}
	per_cpu(cpu_loops_per_jiffy, this_cpu) = lpj;
	if (!calibration_reported)
		pr_cont("%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / (500000 / HZ), (lpj / (5000 / HZ)) % 100, lpj);

	loops_per_jiffy = lpj;
	calibration_reported = true;

	calibration_delay_done();
}

extern "C" void calibration_delay_done(void)
{
}
