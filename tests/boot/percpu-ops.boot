# This-CPU operations and the possible-CPU set on a four-processor machine.
image: boot-image-test
smp: 4
append: earlyprintk=serial,ttyS0,115200 ktest=percpu_ops
timeout: 60
expect: CPU topo: Allowing 4 present CPUs plus 0 hotplug CPUs
expect: ktest: 4 passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
