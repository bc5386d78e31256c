// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/utsname.h>

// Not built yet: UTS namespaces.
extern "C" void __init uts_ns_init(void)
{
}
