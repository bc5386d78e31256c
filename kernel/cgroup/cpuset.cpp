// The cpuset controller.
#include <zorvo/init.h>
#include <zorvo/cpuset.h>

// Not built yet: the cpuset controller.
extern "C" void __init cpuset_init(void)
{
}
