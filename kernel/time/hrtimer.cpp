// High-resolution timers.
#include <zorvo/init.h>
#include <zorvo/hrtimer.h>

// Not built yet: high-resolution timers.
extern "C" void __init hrtimers_init(void)
{
}
