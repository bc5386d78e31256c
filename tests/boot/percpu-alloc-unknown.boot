# An unknown "percpu_alloc" value is reported and the default (embedding) stays.
smp: 2
append: earlyprintk=serial,ttyS0,115200 percpu_alloc=bogus
timeout: 60
expect: percpu: unknown allocator bogus specified
expect-re: percpu: Embedded \d+ pages/cpu
expect: Kernel panic - not syncing: No working init found.
