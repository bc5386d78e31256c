// Static calls.
#include <zorvo/init.h>
#include <zorvo/static_call.h>

// Not built yet: static calls are plain indirect calls for now.
extern "C" void __init static_call_init(void)
{
}
