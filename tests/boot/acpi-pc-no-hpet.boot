# The older PC machine without an HPET, given only a broken HPET table: the table is refused with a
# logged line, no HPET address is taken from it, and the boot goes on with the legacy timer.
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200
file: hpet.bin 01 a2 86 80 00 40 00 00
machine: pc,hpet=off
qemu: -acpitable sig=HPET,rev=1,oem_id=ZORVO,oem_table_id=SHORT,data={file:hpet.bin}
timeout: 60
expect-re: ACPI: \[HPET\] table at 0x[0-9a-f]+: length 44 is shorter than 56, ignored
expect: ACPI: Using ACPI (MADT) for SMP configuration information
forbid: ACPI: HPET id
