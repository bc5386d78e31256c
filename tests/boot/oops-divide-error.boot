# An integer division by zero in the kernel.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=divide_error
timeout: 30
allow: Oops
allow: Kernel panic
expect: ktest: crash test divide_error
expect: Oops: divide error: 0000 [#1] SMP NOPTI
expect-re: RIP: 0010:ktest_divide_error\+0x[0-9a-f]+/0x[0-9a-f]+$
expect: Call Trace:
expect-re: ^\[[ 0-9.]+\]  kernel_init_freeable\+0x
expect: Kernel panic - not syncing: Fatal exception
forbid: WARNING:
