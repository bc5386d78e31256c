/* The ACPI power-management timer: a free-running 24-bit counter at 3.579545 MHz in an I/O port. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/io.h>
#include <asm/acpi.h>

#define PMTMR_TICKS_PER_SEC 3579545UL
#define ACPI_PM_MASK 0xffffffUL

/* Not built yet: the "acpi_pm" clock source (its start-up test, the verified read and the chipset
 * workarounds, "acpi_pm_good" and "pmtmr="); the timer is read here only as a calibration
 * reference. */

/* One unchecked read of the port the firmware's fixed description names; 0 when there is none. */
static inline u32 acpi_pm_read_early(void)
{
	if (!pmtmr_ioport)
		return 0;
	return inl((u16)pmtmr_ioport) & ACPI_PM_MASK;
}
