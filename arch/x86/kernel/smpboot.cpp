// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/smp.h>

// Not built yet: SMP bring-up.
extern "C" void __init smp_prepare_boot_cpu(void)
{
}
