# The local APIC and IO-APIC in-kernel tests: self-IPIs on every targeted path, the APIC timer
# as the tick device at HZ, the timer's IO-APIC pin, and spurious vectors counted.
image: boot-image-test
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=apic
clock: instructions
timeout: 90
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
