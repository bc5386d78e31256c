# Symmetric I/O on the default machine: the local APIC and the IO-APIC from the firmware's
# interrupt-controller table, the timer proven through its IO-APIC pin (IRQ 0 on GSI 2), and the
# boot CPU's APIC timer calibrated and registered with the debug output shown.
memory: 256M
smp: 4
append: earlyprintk=serial,ttyS0,115200 apic=debug
timeout: 60
expect: APIC: Static calls initialized
expect-re: IOAPIC\[0\]: apic_id \d+, version \d+, address 0xfec00000, GSI 0-23
expect: APIC: Switch to symmetric I/O mode setup
expect: ..TIMER: vector=0x30 apic1=0 pin1=2 apic2=-1 pin2=-1
expect: Using local APIC timer interrupts. Calibrating APIC timer ...
expect-re: \.\.\.\.\. calibration result: \d+
expect: testing the IO APIC.......................
expect: Kernel panic - not syncing: No working init found.
forbid: ...trying to set up timer
forbid: APIC timer disabled
forbid: APIC frequency too slow
forbid: Spurious
