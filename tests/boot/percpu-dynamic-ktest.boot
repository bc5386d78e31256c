# Once the first chunk is full, the allocator builds a chunk in the vmalloc area and populates it.
image: boot-image-test
smp: 4
append: earlyprintk=serial,ttyS0,115200 ktest=percpu_dynamic
timeout: 60
expect: ktest: 1 passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
