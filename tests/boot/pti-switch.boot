# Page-table isolation's switches: forced on for a CPU without the Meltdown flaw it says so; a
# value other than on, off or auto is refused.
memory: 256M
cpu: qemu64
append: earlyprintk=serial,ttyS0,115200 pti=bogus pti=on
timeout: 30
expect: Malformed early option 'pti'
expect: Kernel/User page tables isolation: force enabled on command line.
expect: Kernel panic - not syncing: No working init found.
