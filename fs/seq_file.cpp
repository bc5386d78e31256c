// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/seq_file.h>

// Not built yet: seq_file.
extern "C" void __init seq_file_init(void)
{
}
