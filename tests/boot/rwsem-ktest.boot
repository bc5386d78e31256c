# An rw-semaphore shared by reader and writer threads: readers together, writers alone, a downgrade grants queued readers.
image: boot-image-test
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=rwsem
timeout: 60
expect: ktest: 2 passed, 0 failed
forbid: not ok
forbid: BUG:
expect: Kernel panic - not syncing: No working init found.
