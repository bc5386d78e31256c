# Timers on the running machine: the wheel at many distances (hours reached by moving jiffies on),
# high-resolution timers in order, cancelled and restarted from their callbacks, synchronous
# deletion of a running timer, and msleep and the short sleeps against the counter.
image: boot-image-test
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=timers
clock: instructions
timeout: 120
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
