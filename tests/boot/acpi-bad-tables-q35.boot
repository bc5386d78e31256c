# Two broken tables added through QEMU after the firmware's own: an interrupt-controller table
# whose last entry runs past its end, and an HPET table too short for its fields. Each is refused
# with a logged line when the table list is built, and the boot goes on with the good tables.
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200
file: madt.bin 00 00 e0 fe 01 00 00 00  00 08 00 00 01 00 00 00  00 08 01 01
file: hpet.bin 01 a2 86 80 00 40 00 00
qemu: -acpitable sig=APIC,rev=1,oem_id=ZORVO,oem_table_id=BADENTRY,data={file:madt.bin}
qemu: -acpitable sig=HPET,rev=1,oem_id=ZORVO,oem_table_id=SHORT,data={file:hpet.bin}
timeout: 60
expect-re: ACPI: \[APIC\] table at 0x[0-9a-f]+: entry at offset 52 runs past the table's end, ignored
expect-re: ACPI: \[HPET\] table at 0x[0-9a-f]+: length 44 is shorter than 56, ignored
expect: ACPI: Using ACPI (MADT) for SMP configuration information
expect: ACPI: HPET id: 0x8086a201 base: 0xfed00000
forbid: Invalid BIOS MADT
