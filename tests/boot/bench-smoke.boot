# The in-guest benchmarks (allocators, completion hand-off, timers, the tick) run and report in their format (figures are never judged here).
image: boot-image-test
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 kbench=all
timeout: 60
expect-re: ^\[[ 0-9.]+\] bench: \d+ pairs per figure after \d+ warm-up pairs, interrupts off$
expect-re: ^\[[ 0-9.]+\] bench: page-order0-alloc-free: \d+ cycles/op$
expect-re: ^\[[ 0-9.]+\] bench: kmalloc-64-alloc-free: (\d+ cycles/op|unavailable)$
expect-re: ^\[[ 0-9.]+\] bench: completion-handoff: (\d+ cycles/op|unavailable.*)$
expect-re: ^\[[ 0-9.]+\] bench: hrtimer-arm-cancel: \d+ cycles/op$
expect-re: ^\[[ 0-9.]+\] bench: idle-tick: (\d+ cycles/op \(least \d+, most \d+\)|unavailable.*)$
expect-re: ^\[[ 0-9.]+\] bench: ktime-get: \d+ cycles/op$
expect: bench: done, 6 run
forbid: slow path
forbid: allocation failed
expect: Kernel panic - not syncing: No working init found.
