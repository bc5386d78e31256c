// SMP bring-up.
#include <zorvo/init.h>
#include <zorvo/smp.h>

// Not built yet: SMP bring-up.
extern "C" void __init smp_prepare_boot_cpu(void)
{
}
