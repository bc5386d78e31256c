// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/hrtimer.h>

// Not built yet: high-resolution timers.
extern "C" void __init hrtimers_init(void)
{
}
