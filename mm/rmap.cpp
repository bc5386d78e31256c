// Reverse mapping.
#include <zorvo/init.h>
#include <zorvo/rmap.h>

// Not built yet: reverse mapping.
extern "C" void __init anon_vma_init(void)
{
}
