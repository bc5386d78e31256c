# "nolapic": no local APIC at all; interrupts stay with the 8259A in PIC mode.
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 nolapic
timeout: 60
expect: APIC disabled via kernel command line
expect: APIC: Keep in PIC mode(8259)
expect: Kernel panic - not syncing: No working init found.
forbid: ..TIMER: vector=
