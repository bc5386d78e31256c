// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/proc_fs.h>

// Not built yet: /proc.
extern "C" void __init proc_root_init(void)
{
}
