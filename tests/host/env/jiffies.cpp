// Host stand-in for the tick count: it stands where a test puts it (no timer tick on the host).
#include <zorvo/jiffies.h>

__attribute__((weak)) volatile u64 jiffies_64;
