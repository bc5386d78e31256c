/* The CPU topology code's entry points for the firmware tables. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
/* A processor the firmware lists: its APIC id, ACPI id, and whether it is present now. */
void topology_register_apic(u32 apic_id, u32 acpi_id, bool present);
__END_C
