# A UD1 is never a handled trap, even where the bug table records a warning: invalid opcode.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=ud1
timeout: 30
allow: Oops
allow: Kernel panic
expect: Oops: invalid opcode: 0000 [#1] SMP NOPTI
expect-re: RIP: 0010:ktest_ud1\+0x0/0x[0-9a-f]+$
expect-re: Code: ([0-9a-f]{2} ){42}<0f> b9 c0
expect: Kernel panic - not syncing: Fatal exception
forbid: WARNING:
forbid: cut here
