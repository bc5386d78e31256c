// The tick.
#include <zorvo/init.h>
#include <zorvo/tick.h>

// Not built yet: the tick.
extern "C" void __init tick_init(void)
{
}
