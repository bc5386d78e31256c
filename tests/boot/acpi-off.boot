# "acpi=off": no firmware table is read; the boot goes on with the boot CPU alone and the legacy
# interrupt and timer paths.
memory: 256M
smp: 4
append: earlyprintk=serial,ttyS0,115200 acpi=off
timeout: 60
expect: CPU topo: Allowing 1 present CPUs plus 0 hotplug CPUs
forbid: ACPI: APIC
forbid: Using ACPI
