// UTS namespaces.
#include <zorvo/init.h>
#include <zorvo/utsname.h>

// Not built yet: UTS namespaces.
extern "C" void __init uts_ns_init(void)
{
}
