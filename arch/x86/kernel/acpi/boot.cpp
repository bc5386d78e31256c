// ACPI boot glue.
#include <zorvo/init.h>
#include <zorvo/acpi.h>

// Not built yet: ACPI boot glue.
extern "C" void __init arch_post_acpi_subsys_init(void)
{
}

#include <asm/acpi.h>
#include <asm/setup.h>
#include <asm/x86_init.h>
#include <zorvo/early_ioremap.h>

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

int acpi_rsdt_forced;
int acpi_disabled;
int acpi_pci_disabled;

extern "C" void *__acpi_map_table(unsigned long phys, unsigned long size)
{
	if (!phys || !size)
		return nullptr;
	return early_memremap(phys, size);
}

extern "C" void __acpi_unmap_table(void *map, unsigned long size)
{
	if (!map || !size)
		return;
	early_memunmap(map, size);
}

extern "C" u64 acpi_os_get_root_pointer(void)
{
	u64 pa = x86_init.acpi.get_root_pointer();
	return pa ? pa : acpi_find_root_pointer();
}
