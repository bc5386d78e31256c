# BUG(): the bug-table report, then the invalid-opcode oops at the BUG site.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=bug
timeout: 30
allow: Oops
allow: Kernel panic
allow: BUG
expect: ktest: crash test bug
expect: ------------[ cut here ]------------
expect: Kernel BUG at
expect: Oops: invalid opcode: 0000 [#1] SMP NOPTI
expect-re: RIP: 0010:ktest_bug\+0x0/0x[0-9a-f]+$
expect: Call Trace:
expect: Kernel panic - not syncing: Fatal exception
forbid: WARNING:
