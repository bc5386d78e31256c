// ACPI boot glue.
#include <zorvo/init.h>
#include <zorvo/acpi.h>

// Not built yet: ACPI boot glue.
extern "C" void __init arch_post_acpi_subsys_init(void)
{
}
