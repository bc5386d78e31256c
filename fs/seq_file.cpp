// Sequential files.
#include <zorvo/init.h>
#include <zorvo/seq_file.h>

// Not built yet: seq_file.
extern "C" void __init seq_file_init(void)
{
}
