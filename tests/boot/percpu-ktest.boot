# The per-CPU allocator on real memory with four CPUs: static copies, the first and reserved chunks.
image: boot-image-test
smp: 4
append: earlyprintk=serial,ttyS0,115200 ktest=percpu
timeout: 60
expect: ktest: 3 passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
