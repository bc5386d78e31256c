# Spinning locks on the processor: the lock text range, the interrupt flag around the saving
# forms and the bottom-half count.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=locking
timeout: 60
expect: ktest: 3 passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
