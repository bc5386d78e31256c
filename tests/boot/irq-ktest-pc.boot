# The same interrupt tests on the PC chipset, on a processor with every feature the emulator
# offers and with four CPUs present: ISA line 4 reaches its handler through that chipset's
# IO-APIC.
image: boot-image-test
memory: 256M
smp: 4
machine: pc
cpu: max
append: earlyprintk=serial,ttyS0,115200 ktest=irq
timeout: 90
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
