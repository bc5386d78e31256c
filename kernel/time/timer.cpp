// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/timer.h>

// Not built yet: the timer wheel.
extern "C" void __init init_timers(void)
{
}
