// Key retention.
#include <zorvo/init.h>
#include <zorvo/key.h>

// Not built yet: key retention.
extern "C" void __init key_init(void)
{
}
