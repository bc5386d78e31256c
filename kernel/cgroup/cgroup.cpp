// The control-group core.
#include <zorvo/init.h>
#include <zorvo/cgroup.h>

// Not built yet: the control-group core.
extern "C" void __init cgroup_init_early(void)
{
}

// Not built yet: the control-group core.
extern "C" void __init cgroup_init(void)
{
}
