# A UD2 that is no BUG site: an invalid-opcode oops.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=invalid_opcode
timeout: 30
allow: Oops
allow: Kernel panic
expect: ktest: crash test invalid_opcode
expect: Oops: invalid opcode: 0000 [#1] SMP NOPTI
expect-re: RIP: 0010:ktest_invalid_opcode\+0x[0-9a-f]+/0x[0-9a-f]+$
expect-re: Code: ([0-9a-f]{2} ){42}<0f> 0b
expect: Call Trace:
expect-re: ^\[[ 0-9.]+\]  kernel_init_freeable\+0x
expect: Kernel panic - not syncing: Fatal exception
forbid: cut here
forbid: Kernel BUG at
forbid: WARNING:
