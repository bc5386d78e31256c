# An exception raised with the stack pointer on an unmapped page cannot be delivered: the processor
# raises a double fault, whose handler runs on its own interrupt stack and reports it.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=double_fault
timeout: 30
allow: Oops
allow: Kernel panic
expect: ktest: crash test double_fault
expect: traps: PANIC: double fault, error_code: 0x0
expect: Oops: double fault: 0000 [#1] SMP NOPTI
expect-re: RIP: 0010:ktest_double_fault\+0x[0-9a-f]+/0x[0-9a-f]+$
expect-re: RSP: 0000:0000000000001000 EFLAGS: [0-9a-f]{8}$
expect: Kernel panic - not syncing: Fatal exception in interrupt
forbid: ktest: crash test double_fault returned
forbid: WARNING:
