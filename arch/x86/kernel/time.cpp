// The x86 clock sources.
#include <zorvo/init.h>
#include <asm/time.h>
#include <zorvo/start_kernel.h>

// Not built yet: the x86 clock sources.
extern "C" void __init time_init(void)
{
}

// Not built yet: the HPET and the PIT as the legacy timer.
extern "C" void hpet_time_init(void)
{
}

// Set by the clock code when part of its start-up must wait for the slab allocator.
extern "C" { void (*late_time_init)(void); }
