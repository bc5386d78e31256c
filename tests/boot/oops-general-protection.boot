# A load from a non-canonical address: a general-protection fault with error code 0.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=general_protection
timeout: 30
allow: Oops
allow: Kernel panic
allow: general protection fault
expect: Oops: general protection fault: 0000 [#1] SMP NOPTI
expect-re: RIP: 0010:ktest_noncanonical_read\+0x[0-9a-f]+/0x[0-9a-f]+$
expect: Kernel panic - not syncing: Fatal exception
