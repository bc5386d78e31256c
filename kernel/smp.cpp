// Cross-CPU function calls.
#include <zorvo/init.h>
#include <zorvo/smp.h>

// Not built yet: cross-CPU function calls.
extern "C" void __init call_function_init(void)
{
}
