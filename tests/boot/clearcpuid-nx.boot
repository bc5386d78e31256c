# "clearcpuid=nx" clears the no-execute capability: the kernel must then neither claim the
# protection nor put the no-execute bit in its page-table entries.
memory: 256M
smp: 1
cpu: qemu64
append: earlyprintk=serial,ttyS0,115200 clearcpuid=nx
timeout: 30
expect: Clearing CPUID bits: nx
expect: Notice: NX (Execute Disable) protection missing in CPU!
expect: Kernel panic - not syncing: No working init found.
forbid: NX (Execute Disable) protection: active
