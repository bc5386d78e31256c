// ACPI boot glue.
#include <zorvo/init.h>
#include <zorvo/acpi.h>

// Not built yet: ACPI boot glue.
extern "C" void __init arch_post_acpi_subsys_init(void)
{
}

#include <asm/acpi.h>
#include <asm/setup.h>

extern "C" void x86_default_set_root_pointer(u64 addr)
{
	boot_params.acpi_rsdp_addr = addr;
}

extern "C" u64 x86_default_get_root_pointer(void)
{
	return boot_params.acpi_rsdp_addr;
}

// Not built yet: hardware-reduced platforms.
extern "C" void acpi_generic_reduced_hw_init(void)
{
}
