# The test kernel checks lock-held assertions: one on a free lock prints a warning naming the
# function that made it.
image: boot-image-test
memory: 256M
cpu: max
append: earlyprintk=serial,ttyS0,115200 ktest=lockdep_warn
timeout: 60
allow: WARNING:
expect-re: WARNING: CPU: 0 PID: \d+ at ktest_fn_lockdep_warn_assertion_on_a_free_lock_warns\+
expect: ktest: 1 passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
