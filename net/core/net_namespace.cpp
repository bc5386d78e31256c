// Network namespaces.
#include <zorvo/init.h>
#include <net/net_namespace.h>

// Not built yet: network namespaces.
extern "C" void __init net_ns_init(void)
{
}
