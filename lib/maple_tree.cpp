// The maple tree.
#include <zorvo/init.h>
#include <zorvo/maple_tree.h>

// Not built yet: the maple tree's node cache.
extern "C" void __init maple_tree_init(void)
{
}
