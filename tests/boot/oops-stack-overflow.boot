# Unbounded recursion runs the task stack into its guard page. The page fault cannot be delivered
# on that stack, so the processor raises a double fault, which runs on its own interrupt stack and
# reports the overflow instead of the machine resetting.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=stack_overflow
timeout: 30
allow: BUG:
allow: Oops
allow: Kernel panic
expect: ktest: crash test stack_overflow
expect-re: BUG: TASK stack guard page was hit at \S+ \(stack is \S+\.\.\S+\)
expect: Oops: stack guard page: 0000 [#1] SMP NOPTI
expect-re: RIP: 0010:ktest_recurse\+0x[0-9a-f]+/0x[0-9a-f]+$
expect: Call Trace:
expect-re: ^\[[ 0-9.]+\]  \? kernel_init_freeable\+0x[0-9a-f]+/0x[0-9a-f]+$
expect: Kernel panic - not syncing: Fatal exception in interrupt
forbid: ktest: crash test stack_overflow returned
forbid: WARNING:
