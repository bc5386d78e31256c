// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/start_kernel.h>

// Not built yet: the full exception handlers; the early handlers stay in place.
extern "C" void __init trap_init(void)
{
}
