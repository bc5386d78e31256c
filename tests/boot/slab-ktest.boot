# The slab allocator's in-kernel tests with heap initialisation off.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=slab
timeout: 60
expect: mem auto-init: stack:off, heap alloc:off, heap free:off
expect-re: SLUB: HWalign=\d+, Order=0-3, MinObjects=0, CPUs=4, Nodes=1
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
forbid: Bad page state
expect: Kernel panic - not syncing: No working init found.
