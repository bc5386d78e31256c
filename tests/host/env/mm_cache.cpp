// Host stand-in for the address-space caches that start-up creates: host tests allocate no
// address spaces.
#include <zorvo/sched/mm.h>

extern "C" __attribute__((weak)) void mm_cache_init(void)
{
}
