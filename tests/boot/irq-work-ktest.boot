# irq_work's self-interrupt through the local APIC (vector 0xF6).
image: boot-image-test
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=irq_work
timeout: 60
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
