# The page allocator on real memory: every order, zeroing, zone limits, exhausting a zone, bulk
# allocation, split pages, per-CPU lists of two CPUs, slab bytes in the node counters, pageblock types.
image: boot-image-test
memory: 256M
smp: 2
append: earlyprintk=serial,ttyS0,115200 ktest=page_alloc
timeout: 60
expect: ktest: 10 passed, 0 failed
forbid: not ok
forbid: Bad page state
forbid: page allocation failure
expect: Kernel panic - not syncing: No working init found.
