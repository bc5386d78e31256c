// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/pagemap.h>

// Not built yet: the page cache.
extern "C" void __init pagecache_init(void)
{
}
