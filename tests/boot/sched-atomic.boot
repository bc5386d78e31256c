# Scheduling with bottom halves disabled: the report with the task's name, PID and count, a stack
# trace, the warning taint, and the system goes on.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=sched_atomic
timeout: 60
allow: BUG: scheduling while atomic
expect: ktest: scheduling while atomic
expect-re: BUG: scheduling while atomic: \S+/\d+/0x00000200$
expect: Call Trace:
# The trace names schedule, not the scheduler-text marker at the same address.
expect-re: ^\[[ 0-9.]+\]  schedule\+0x
expect: ktest: scheduling while atomic returned
expect-re: ktest: 1 passed, 0 failed
forbid: not ok
