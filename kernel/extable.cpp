// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/start_kernel.h>

// Not built yet: the exception table is not sorted or searched yet.
extern "C" void __init sort_main_extable(void)
{
}
