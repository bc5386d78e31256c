# The interrupt tests with the IO-APIC left out ("noapic") on the PC chipset: ISA line 4 reaches
# its handler through the 8259 pair and the local APIC's virtual wire, and the flows drive the
# XT-PIC controller by the interrupt's own line.
image: boot-image-test
memory: 256M
smp: 1
machine: pc
append: earlyprintk=serial,ttyS0,115200 ktest=irq noapic
timeout: 90
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
