// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/smp.h>

// Not built yet: cross-CPU function calls.
extern "C" void __init call_function_init(void)
{
}
