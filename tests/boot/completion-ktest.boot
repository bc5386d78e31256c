# Completions between kernel threads: ping-pong, complete_all for present and later waiters, time-outs.
image: boot-image-test
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=completion
timeout: 60
expect: ktest: 3 passed, 0 failed
forbid: not ok
forbid: BUG:
expect: Kernel panic - not syncing: No working init found.
