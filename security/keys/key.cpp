// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/key.h>

// Not built yet: key retention.
extern "C" void __init key_init(void)
{
}
