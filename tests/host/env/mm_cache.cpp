// Host stand-ins for the address-space records: start-up's caches (host tests allocate no address
// spaces) and the kernel's own space, which CPU set-up borrows.
#include <zorvo/sched/mm.h>

extern "C" __attribute__((weak)) void mm_cache_init(void)
{
}

__attribute__((weak)) struct mm_struct init_mm;
