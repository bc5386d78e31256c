// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/pidfs.h>

// Not built yet: pidfds.
extern "C" void __init pidfs_init(void)
{
}
