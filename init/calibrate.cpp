// Delay-loop calibration: how many delay loops make one tick, reported once as BogoMIPS.
#include <zorvo/init.h>
#include <zorvo/delay.h>
#include <zorvo/kstrtox.h>
#include <zorvo/percpu-defs.h>

unsigned long loops_per_jiffy = 1UL << 12;
DEFINE_PER_CPU(unsigned long, cpu_loops_per_jiffy);
unsigned long preset_loops_per_jiffy;
unsigned long lpj_fine;

extern "C" void __init calibrate_delay(void)
{
}

extern "C" void calibration_delay_done(void)
{
}
