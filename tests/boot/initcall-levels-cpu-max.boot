# The same on the richest processor model: every initcall level in order in process 1, then the panic.
image: boot-image-test
memory: 256M
smp: 1
cpu: max
append: earlyprintk=serial,ttyS0,115200 initcall_debug ignore_loglevel initcall_blacklist=ktest_initcall_refused ktest=initcall
timeout: 60
expect: blacklisting initcall ktest_initcall_refused
expect-re: calling  ktest_initcall_early\+0x0/0x[0-9a-f]+ @ 1$
expect-re: initcall ktest_initcall_early\+0x0/0x[0-9a-f]+ returned 0 after \d+ usecs$
expect-re: calling  ktest_initcall_pure\+0x0/0x[0-9a-f]+ @ 1$
expect-re: calling  ktest_initcall_core\+0x0/0x[0-9a-f]+ @ 1$
expect-re: calling  ktest_initcall_postcore\+0x0/0x[0-9a-f]+ @ 1$
expect-re: calling  ktest_initcall_arch\+0x0/0x[0-9a-f]+ @ 1$
expect-re: calling  ktest_initcall_subsys\+0x0/0x[0-9a-f]+ @ 1$
expect-re: calling  ktest_initcall_fs\+0x0/0x[0-9a-f]+ @ 1$
expect-re: calling  ktest_initcall_device\+0x0/0x[0-9a-f]+ @ 1$
expect-re: initcall ktest_initcall_fails\+0x0/0x[0-9a-f]+ returned -19 after \d+ usecs$
expect: initcall ktest_initcall_refused blacklisted
expect-re: calling  ktest_initcall_late\+0x0/0x[0-9a-f]+ @ 1$
expect: ktest: 2 passed, 0 failed
expect: Warning: unable to open an initial console.
expect: Kernel panic - not syncing: No working init found.  Try passing init= option to kernel. See Zorvo Documentation/admin-guide/init for guidance.
forbid: not ok
forbid: calling  ktest_initcall_refused
