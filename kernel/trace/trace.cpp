// Tracing.
#include <zorvo/init.h>
#include <zorvo/ftrace.h>

// Not built yet: tracing.
extern "C" void __init early_trace_init(void)
{
}

// Not built yet: tracing.
extern "C" void __init trace_init(void)
{
}
