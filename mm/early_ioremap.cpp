// Early I/O remapping through the fixmap.
#include <zorvo/init.h>

// Not built yet: the fixmap slots; early code reaches RAM through the on-demand direct map.
extern "C" void __init early_ioremap_init(void)
{
}
