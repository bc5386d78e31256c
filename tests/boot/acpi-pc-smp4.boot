# The older PC machine with four CPUs: its tables give the processors, the IO-APIC with its
# overrides and the HPET, all read through the checked table list.
memory: 256M
smp: 4
append: earlyprintk=serial,ttyS0,115200
machine: pc
timeout: 60
expect-re: ACPI: APIC 0x[0-9A-F]+ [0-9A-F]{6} \(v01 BOCHS
expect: ACPI: Using ACPI (MADT) for SMP configuration information
expect: ACPI: HPET id: 0x8086a201 base: 0xfed00000
expect: CPU topo: Allowing 4 present CPUs plus 0 hotplug CPUs
forbid: ignored
