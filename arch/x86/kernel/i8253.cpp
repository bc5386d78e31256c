// The PIT as the x86 boot tick: used only when nothing better can be the global clock event.
#include <zorvo/init.h>
#include <zorvo/clockchips.h>
#include <zorvo/i8253.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/timer.h>

struct clock_event_device *global_clock_event;

// Without a TSC nothing else can time the local APIC timer; with one, the APIC code knows
// whether its timer needs the PIT (it is absent, disabled, or runs from an unknown clock).
static bool __init use_pit(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC))
		return true;
	return apic_needs_pit();
}

extern "C" bool __init pit_timer_init(void)
{
	if (!use_pit()) {
		// Firmware may have left it running: its interrupts would only be noise.
		clockevent_i8253_disable();
		return false;
	}
	clockevent_i8253_init(true);
	global_clock_event = &i8253_clockevent;
	return true;
}
