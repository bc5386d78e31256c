// Reading the image's build-ID note.
#include <zorvo/init.h>
#include <zorvo/buildid.h>

// Not built yet: reading the image's build-ID note.
extern "C" void __init init_vmzorvo_build_id(void)
{
}
