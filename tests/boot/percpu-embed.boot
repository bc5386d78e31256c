# Four possible CPUs: the first chunk is embedded, four 512 KiB units in one 2 MiB atom.
smp: 4
append: earlyprintk=serial,ttyS0,115200
timeout: 60
expect: setup_percpu: NR_CPUS:512 nr_cpumask_bits:4 nr_cpu_ids:4 nr_node_ids:1
expect-re: percpu: Embedded \d+ pages/cpu s\d+ r8192 d\d+ u524288$
expect: Kernel panic - not syncing: No working init found.
