// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/buildid.h>

// Not built yet: reading the image's build-ID note.
extern "C" void __init init_vmzorvo_build_id(void)
{
}
