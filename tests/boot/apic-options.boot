# APIC options that keep the machine booting: a bad "apic=" value is refused with its message,
# "noapictimer" leaves the tick on the legacy timer, "noapic" keeps the timer on the 8259A.
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 apic=loud noapictimer noapic
timeout: 60
expect: APIC Verbosity level loud not recognised use apic=verbose or apic=debug
expect: APIC: Switch to symmetric I/O mode setup
expect: Disabling APIC timer
expect: Kernel panic - not syncing: No working init found.
forbid: ..TIMER: vector=
