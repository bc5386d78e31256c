// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <net/net_namespace.h>

// Not built yet: network namespaces.
extern "C" void __init net_ns_init(void)
{
}
