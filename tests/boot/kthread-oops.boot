# A NULL dereference in a kernel thread: the oops names that thread (its name and process ID) and
# the call trace goes from the thread's function (a leaf without a frame of its own, so its caller
# is found only by the stack scan) through the kernel-thread start down to the task's first code.
image: boot-image-test
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest.crash=kthread_oops
timeout: 30
allow: BUG:
allow: Oops
allow: Kernel panic
expect: ktest: crash test kthread_oops
expect-re: ktest: kthread_oops thread PID (\d+)$
expect: BUG: kernel NULL pointer dereference, address: 0000000000000000
expect-re: CPU: 0 UID: 0 PID: \d+ Comm: ktest-oops Not tainted
expect-re: RIP: 0010:ktest_kthread_oops_fn\+0x[0-9a-f]+/0x[0-9a-f]+$
expect: Call Trace:
expect-re: ^\[[ 0-9.]+\]  (\? )?kthread\+0x[0-9a-f]+/0x[0-9a-f]+$
expect-re: ^\[[ 0-9.]+\]  ret_from_fork\+0x[0-9a-f]+/0x[0-9a-f]+$
expect-re: ^\[[ 0-9.]+\]  ret_from_fork_asm\+0x[0-9a-f]+/0x[0-9a-f]+$
expect:  </TASK>
expect: Kernel panic - not syncing: Fatal exception
forbid: ktest: crash test kthread_oops returned
