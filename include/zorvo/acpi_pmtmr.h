/* The ACPI power-management timer: a free-running 24-bit counter at 3.579545 MHz in an I/O port. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/io.h>

#define PMTMR_TICKS_PER_SEC 3579545UL
#define ACPI_PM_MASK 0xffffffUL

__BEGIN_C
/* The timer's port, from the firmware's fixed description table or "pmtmr="; 0 = none. */
extern u32 pm_timer_port;
__END_C

/* One unchecked read; 0 when there is no timer. */
static inline u32 acpi_pm_read_early(void)
{
	if (!pm_timer_port)
		return 0;
	return inl((u16)pm_timer_port) & ACPI_PM_MASK;
}
