// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/cred.h>

// Not built yet: credentials.
extern "C" void __init cred_init(void)
{
}
