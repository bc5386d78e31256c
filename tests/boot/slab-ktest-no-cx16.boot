# A processor without the 16-byte compare-and-exchange: the per-CPU pair is exchanged by the
# emulation with interrupts off, and slab updates take the slab's bit lock.
image: boot-image-test
memory: 256M
cpu: qemu64,-cx16
append: earlyprintk=serial,ttyS0,115200 ktest=slab
timeout: 60
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
forbid: Bad page state
expect: Kernel panic - not syncing: No working init found.
