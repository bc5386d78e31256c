# The task tests on a processor with the FS/GS-base instructions, which the switch uses instead of
# the base MSRs.
image: boot-image-test
memory: 256M
cpu: max
append: earlyprintk=serial,ttyS0,115200 ktest=task
timeout: 30
expect: ktest: 5 passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
