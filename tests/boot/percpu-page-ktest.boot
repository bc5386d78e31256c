# The allocator's in-kernel tests over a page-mapped first chunk.
image: boot-image-test
smp: 4
append: earlyprintk=serial,ttyS0,115200 percpu_alloc=page ktest=percpu
timeout: 60
expect-re: percpu: \d+ 4K pages/cpu
expect: ktest: 3 passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
