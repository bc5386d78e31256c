// Early microcode loading.
#include <zorvo/init.h>
#include <asm/setup.h>

// Not built yet: early microcode loading.
extern "C" void __init load_ucode_bsp(void)
{
}
