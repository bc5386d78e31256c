# A NULL dereference in the kernel: the page-fault report, the oops with registers, code bytes and
# a call trace naming the faulting function, then the panic and the restart after 1 s.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=null_deref
timeout: 30
allow: BUG:
allow: Oops
allow: Kernel panic
expect: ktest: crash test null_deref
expect: BUG: kernel NULL pointer dereference, address: 0000000000000000
expect: #PF: supervisor read access in kernel mode
expect: #PF: error_code(0x0000) - not-present page
expect-re: PGD [0-9a-f]+ 
expect: Oops: Oops: 0000 [#1] SMP NOPTI
expect-re: CPU: 0 UID: 0 PID: 1 Comm: swapper/0 Not tainted \S+ #
expect-re: RIP: 0010:ktest_null_deref\+0x[0-9a-f]+/0x[0-9a-f]+$
expect-re: Code: ([0-9a-f]{2} ){42}<8b> 04 25 00 00 00 00
expect-re: RSP: 0000:[0-9a-f]{16} EFLAGS: [0-9a-f]{8}$
expect-re: RAX: [0-9a-f]{16} RBX: [0-9a-f]{16} RCX: [0-9a-f]{16}$
expect-re: R13: [0-9a-f]{16} R14: [0-9a-f]{16} R15: [0-9a-f]{16}$
expect-re: CS:  0010 DS: 0000 ES: 0000 CR0: [0-9a-f]{16}$
expect-re: CR2: 0000000000000000 CR3: [0-9a-f]{16} CR4: [0-9a-f]{16}$
expect: Call Trace:
expect:  <TASK>
expect-re: ^\[[ 0-9.]+\]  kernel_init_freeable\+0x[0-9a-f]+/0x[0-9a-f]+$
expect:  </TASK>
expect: Modules linked in:
expect: CR2: 0000000000000000
expect: ---[ end trace 0000000000000000 ]---
expect-re: RIP: 0010:ktest_null_deref\+
expect: Kernel panic - not syncing: Fatal exception
expect: Kernel Offset: disabled
expect: Rebooting in 1 seconds..
forbid: ktest: crash test null_deref returned
forbid: WARNING:
