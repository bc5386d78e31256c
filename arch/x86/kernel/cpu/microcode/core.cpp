// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <asm/setup.h>

// Not built yet: early microcode loading.
extern "C" void __init load_ucode_bsp(void)
{
}
