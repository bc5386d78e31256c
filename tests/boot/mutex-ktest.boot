# A mutex contended by several kernel threads keeps a shared counter exact; an unlock hands it to a sleeping waiter.
image: boot-image-test
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=mutex
timeout: 60
expect: ktest: 2 passed, 0 failed
forbid: not ok
forbid: BUG:
expect: Kernel panic - not syncing: No working init found.
