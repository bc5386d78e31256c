// Performance events.
#include <zorvo/init.h>
#include <zorvo/perf_event.h>

// Not built yet: performance events.
extern "C" void __init perf_event_init(void)
{
}
