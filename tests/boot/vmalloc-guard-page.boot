# Touching the page right after a vmalloc area hits its unmapped guard page: an oops.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=vmalloc_guard_page
timeout: 30
allow: BUG:
allow: Oops
allow: Kernel panic
expect: ktest: crash test vmalloc_guard_page
expect-re: BUG: unable to handle page fault for address: ffffc9[0-9a-f]{10}$
expect: #PF: supervisor write access in kernel mode
expect: #PF: error_code(0x0002) - not-present page
expect-re: RIP: 0010:\S*ktest_fn_crash_vmalloc_guard_page\S*\+0x[0-9a-f]+/0x[0-9a-f]+$
expect: Kernel panic - not syncing: Fatal exception
forbid: ktest: crash test vmalloc_guard_page returned
forbid: WARNING:
