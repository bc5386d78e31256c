// The /proc file system.
#include <zorvo/init.h>
#include <zorvo/proc_fs.h>

// Not built yet: /proc.
extern "C" void __init proc_root_init(void)
{
}
