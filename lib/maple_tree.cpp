// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/maple_tree.h>

// Not built yet: the maple tree's node cache.
extern "C" void __init maple_tree_init(void)
{
}
