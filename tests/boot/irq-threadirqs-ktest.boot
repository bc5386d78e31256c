# "threadirqs": a driver's primary handler runs in its "irq/N-name" thread with bottom halves off,
# and a driver with both a handler and a thread function gets a second "irq/N-s-name" thread; the
# boot goes on with every forced handler in a thread.
image: boot-image-test
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=irqforced threadirqs
timeout: 90
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
