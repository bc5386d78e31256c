# A breakpoint in the kernel that nobody claims: an oops reported after the INT3.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=int3
timeout: 30
allow: Oops
allow: Kernel panic
expect: Oops: int3: 0000 [#1] SMP NOPTI
expect-re: RIP: 0010:ktest_int3\+0x1/0x[0-9a-f]+$
expect: Kernel panic - not syncing: Fatal exception
