// The pidfd file system.
#include <zorvo/init.h>
#include <zorvo/pidfs.h>

// Not built yet: pidfds.
extern "C" void __init pidfs_init(void)
{
}
