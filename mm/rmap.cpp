// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/rmap.h>

// Not built yet: reverse mapping.
extern "C" void __init anon_vma_init(void)
{
}
