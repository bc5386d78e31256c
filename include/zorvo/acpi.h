/* ACPI. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void acpi_early_init(void);
void acpi_subsystem_init(void);
void arch_post_acpi_subsys_init(void);
__END_C

/* Not built yet: the ACPI sleep-state save list; NVS ranges are accepted and forgotten. */
static inline int acpi_nvs_register(u64, u64) { return 0; }
