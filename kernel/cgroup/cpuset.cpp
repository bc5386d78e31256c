// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/cpuset.h>

// Not built yet: the cpuset controller.
extern "C" void __init cpuset_init(void)
{
}
