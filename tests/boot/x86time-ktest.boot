# The x86 clocks' in-kernel tests: delays measured against the TSC, the HPET's rate, and the
# scheduler clock on the TSC.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=x86time
timeout: 60
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
