// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/sched/signal.h>

// Not built yet: signals.
extern "C" void __init signals_init(void)
{
}
