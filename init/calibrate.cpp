// Delay-loop calibration.
#include <zorvo/init.h>
#include <zorvo/delay.h>

// Not built yet: delay-loop calibration needs the timer interrupt.
extern "C" void __init calibrate_delay(void)
{
}
