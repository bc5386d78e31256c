# The allocation-failure report: its line, then a stack dump; a second report within 10 s and a
# no-warn request print nothing.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=page_alloc_warn
timeout: 60
expect-re: ^\[[ 0-9.]+\] swapper/0: page allocation failure: order:3, mode:0xcc0\(GFP_KERNEL\), nodemask=\(null\)$
expect: Call Trace:
expect: ktest: 1 passed, 0 failed
forbid: order:4
forbid: order:5
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
