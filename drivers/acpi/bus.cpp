// The ACPI bus.
#include <zorvo/init.h>
#include <zorvo/acpi.h>

// Not built yet: ACPI.
extern "C" void __init acpi_early_init(void)
{
}

// Not built yet: ACPI.
extern "C" void __init acpi_subsystem_init(void)
{
}
