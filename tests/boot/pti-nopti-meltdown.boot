# On a CPU with the Meltdown flaw (an Intel model without RDCL_NO), "nopti" turns isolation off
# and says so.
memory: 256M
cpu: Haswell
append: earlyprintk=serial,ttyS0,115200 nopti
timeout: 30
expect: Kernel/User page tables isolation: disabled on command line.
expect: Kernel panic - not syncing: No working init found.
