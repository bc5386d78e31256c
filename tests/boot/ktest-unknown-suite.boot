# A test option that names no suite (a renamed or misspelt one) fails instead of passing empty.
image: boot-image-test
append: earlyprintk=serial,ttyS0,115200 ktest=no_such_suite
timeout: 60
expect: not ok 1 - no_such_suite # no such test suite or test
expect: ktest: 0 passed, 1 failed
forbid: ktest: 0 passed, 0 failed
expect: Kernel panic - not syncing: No working init found.
