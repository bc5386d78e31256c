# Task records: kernel stacks and their per-CPU cache, the copy of a record, and the context
# switch into a task made by the allocator and copy_thread, and back; on both processor models'
# segment-base paths.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=task
timeout: 30
expect: ktest: 5 passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
