// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/timekeeping.h>

// Not built yet: timekeeping.
extern "C" void __init timekeeping_init(void)
{
}
