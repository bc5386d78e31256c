# "init_on_alloc=1" turns the page checks on: a page freed with its LRU flag set is reported with
# the reason and kept out of the free lists.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 init_on_alloc=1 ktest=page_checks
timeout: 60
allow: BUG: Bad page state
expect: mem auto-init: stack:off, heap alloc:on, heap free:off
expect-re: BUG: Bad page state in process \S+  pfn:[0-9a-f]{5,}
expect: page dumped because: PAGE_FLAGS_CHECK_AT_FREE flag(s) set
expect: ktest: 1 passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
