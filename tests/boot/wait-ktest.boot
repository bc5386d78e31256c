# Wait queues between kernel threads: an exclusive wake-up wakes exactly one sleeper, a sleeper is not run until woken.
image: boot-image-test
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=wait
timeout: 60
expect: ktest: 2 passed, 0 failed
forbid: not ok
forbid: BUG:
expect: Kernel panic - not syncing: No working init found.
