# The same tests with objects cleared as they are handed out and as they come back.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 init_on_alloc=1 init_on_free=1 ktest=slab
timeout: 60
expect: mem auto-init: stack:off, heap alloc:on, heap free:on
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
forbid: Bad page state
expect: Kernel panic - not syncing: No working init found.
