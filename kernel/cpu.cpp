// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/start_kernel.h>

// Not built yet: the CPU masks; only the boot CPU exists.
extern "C" void __init boot_cpu_init(void)
{
}

// Not built yet: the CPU masks; nr_cpu_ids stays 1.
extern "C" void __init setup_nr_cpu_ids(void)
{
}

// Not built yet: the hotplug state machine.
extern "C" void __init boot_cpu_hotplug_init(void)
{
}
