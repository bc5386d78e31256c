# Counting semaphores and per-CPU rw-semaphores between kernel threads: a unit handed to a sleeper, a timed wait running out, readers together and writers alone.
image: boot-image-test
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=semaphore
timeout: 60
expect: ktest: 2 passed, 0 failed
forbid: not ok
forbid: BUG:
expect: Kernel panic - not syncing: No working init found.
