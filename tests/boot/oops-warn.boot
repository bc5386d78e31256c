# WARN(): the warning report with registers and trace, the W taint, and start-up goes on. A
# warn-once site reports only once.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=warn
timeout: 30
allow: WARNING:
expect: ktest: crash test warn
expect: ------------[ cut here ]------------
expect: ktest: warning with value 42
expect-re: WARNING: CPU: 0 PID: 1 at ktest_warn[.a-z]*\+0x[0-9a-f]+/0x[0-9a-f]+$
expect: Modules linked in:
expect-re: CPU: 0 UID: 0 PID: 1 Comm: swapper/0 Not tainted
expect-re: RIP: 0010:ktest_warn
expect: Call Trace:
expect-re: ^\[[ 0-9.]+\]  kernel_init_freeable\+0x
expect: ---[ end trace 0000000000000000 ]---
expect-re: ktest: after warning: Tainted: {9}W {9}$
expect: ktest: verbose: Tainted: [W]=WARN
expect-re: CPU: 0 UID: 0 PID: 1 Comm: swapper/0 Tainted: {9}W {10}\S
expect-re: ^\[[ 0-9.]+\] Tainted: \[W\]=WARN$
expect: ktest: warnings so far: 2
expect: ktest: crash test warn returned
expect: Kernel panic - not syncing: No working init found.
forbid: Oops
forbid: Kernel panic
