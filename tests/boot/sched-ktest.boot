# The scheduler core's in-kernel tests: the class order, a sleeper that is not picked until woken,
# and a wake-up that finds its task still queued.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=sched
timeout: 60
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
