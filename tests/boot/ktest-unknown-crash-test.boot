# A crash-test option that names no crash test reports a failure rather than a quiet boot.
image: boot-image-test
append: earlyprintk=serial,ttyS0,115200 ktest.crash=no_such_crash
timeout: 60
expect: ktest: no crash test named no_such_crash
expect: not ok 1 - crash.no_such_crash # no such crash test
expect: Kernel panic - not syncing: No working init found.
