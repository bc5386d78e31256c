// The namespace file system.
#include <zorvo/init.h>
#include <zorvo/proc_ns.h>

// Not built yet: the namespace file system.
extern "C" void __init nsfs_init(void)
{
}
