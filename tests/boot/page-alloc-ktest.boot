# The page allocator on real memory: every order, zeroing, zone limits, exhausting a zone.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=page_alloc
timeout: 60
expect: ktest: 5 passed, 0 failed
forbid: not ok
forbid: Bad page state
expect: reboot: machine restart
