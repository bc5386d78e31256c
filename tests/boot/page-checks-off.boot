# Without "init_on_alloc=" or "init_on_free=" the page checks are off: the same free clears the
# flag and returns the page, with no report.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=page_checks
timeout: 60
expect: mem auto-init: stack:off, heap alloc:off, heap free:off
expect: ktest: 1 passed, 0 failed
forbid: not ok
forbid: Bad page state
expect: Kernel panic - not syncing: No working init found.
