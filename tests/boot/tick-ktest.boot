# The tick and the clocks: jiffies advance at 100 per second of counter time (within 2%), monotonic
# time follows the counter between ticks and never steps back, and a CPU-bound thread that never
# yields gives the CPU away at its preemption points once the tick ends its slice, so another one
# runs. The counter is the clock source.
image: boot-image-test
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=tick
clock: instructions
timeout: 90
expect: clocksource: Switched to clocksource tsc
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
