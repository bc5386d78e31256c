// The MultiProcessor Specification tables: what they found, shared with the ACPI parser.
#include <asm/mpspec.h>

// Not built yet: MP-table parsing; the ACPI interrupt-controller table parser sets these alone.
int smp_found_config;
int pic_mode;
// Bus n is not PCI; bus 0 stands for ISA until a table says otherwise.
unsigned long mp_bus_not_pci[MAX_MP_BUSSES / (8 * sizeof(unsigned long))] = { 1UL };
