// Set-up entry points of this subsystem; the subsystem itself is not built yet.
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
