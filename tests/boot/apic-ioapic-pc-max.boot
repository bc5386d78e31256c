# The same on the older PC machine with the richest processor model (always-running APIC timer):
# the timer still arrives through the IO-APIC and the boot goes on to its normal end.
memory: 256M
smp: 1
cpu: max
machine: pc
append: earlyprintk=serial,ttyS0,115200 apic=verbose
timeout: 60
expect: APIC: Switch to symmetric I/O mode setup
expect-re: \.\.TIMER: vector=0x30 apic1=0 pin1=2
expect-re: \.\.\.\.\. calibration result: \d+
expect: Kernel panic - not syncing: No working init found.
forbid: ...trying to set up timer
forbid: APIC timer disabled
forbid: Spurious
