// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/proc_ns.h>

// Not built yet: the namespace file system.
extern "C" void __init nsfs_init(void)
{
}
