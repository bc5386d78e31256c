# The scheduler core's in-kernel tests: the class order, a sleeper that is not picked until woken,
# and a wake-up that finds its task still queued.
image: boot-image-test
memory: 256M
# The tests need a running scheduler clock; under a loaded emulator the PIT calibration of the
# time-stamp counter can fail, so its frequency is given (any value keeps the clock running).
append: earlyprintk=serial,ttyS0,115200 ktest=sched tsc_early_khz=2000000
timeout: 60
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
