// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/pid.h>

// Not built yet: process IDs.
extern "C" void __init pid_idr_init(void)
{
}
