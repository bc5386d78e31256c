# "init_on_free=1": boot memory is cleared as it is released and freed pages are cleared, so
# zeroing requests are served without clearing again; the allocator tests run in that mode.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 init_on_free=1 init_on_alloc=1 ktest=page_alloc
timeout: 60
expect: mem auto-init: stack:off, heap alloc:on, heap free:on
expect: mem auto-init: clearing system memory may take some time...
expect: ktest: 10 passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
