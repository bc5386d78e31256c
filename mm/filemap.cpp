// The page cache.
#include <zorvo/init.h>
#include <zorvo/pagemap.h>

// Not built yet: the page cache.
extern "C" void __init pagecache_init(void)
{
}
