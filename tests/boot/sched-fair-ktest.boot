# The fair class with kernel threads on one CPU: equal CPU-bound threads that only yield share the
# processor equally; threads at nice -5, 0 and 5 share it in the ratio of their weights.
image: boot-image-test
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=sched_fair
timeout: 60
expect: ktest: 2 passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
