# Softirqs and tasklets raised from a hard interrupt run once, a disabled tasklet waits for its
# enable, tasklet_kill leaves a tasklet idle, and a softirq that keeps raising itself is handed
# from the bounded loop to ksoftirqd.
image: boot-image-test
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=softirq
timeout: 90
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
