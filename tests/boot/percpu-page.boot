# "percpu_alloc=page" skips embedding: units of single pages mapped in the vmalloc area.
smp: 4
append: earlyprintk=serial,ttyS0,115200 percpu_alloc=page
timeout: 60
expect-re: percpu: \d+ 4K pages/cpu s\d+ r8192 d\d+$
forbid: Embedded
expect: Kernel panic - not syncing: No working init found.
