# Kernel threads: created asleep, woken, bound, parked and unparked, stopped with the thread's
# result (or -EINTR when never run), whole names kept, and a thousand threads reaped with every
# page and slab given back.
image: boot-image-test
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=kthread
timeout: 90
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
