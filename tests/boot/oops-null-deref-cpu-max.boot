# The same NULL dereference on a processor with SMAP and SMEP: the kernel's access to the user half
# without an open user-access window is reported the same way.
image: boot-image-test
memory: 256M
cpu: max
append: earlyprintk=serial,ttyS0,115200 ktest.crash=null_deref
timeout: 30
allow: BUG:
allow: Oops
allow: Kernel panic
expect: BUG: kernel NULL pointer dereference, address: 0000000000000000
expect: Oops: Oops: 0000 [#1] SMP NOPTI
expect-re: RIP: 0010:ktest_null_deref\+0x[0-9a-f]+/0x[0-9a-f]+$
expect: Call Trace:
expect: Kernel panic - not syncing: Fatal exception
