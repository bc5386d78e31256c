// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/timer.h>
#include <zorvo/jiffies.h>

// Not built yet: the timer tick; jiffies stands at its boot value until the tick advances it.
volatile u64 jiffies_64 = INITIAL_JIFFIES;

// Not built yet: the timer wheel.
extern "C" void __init init_timers(void)
{
}
