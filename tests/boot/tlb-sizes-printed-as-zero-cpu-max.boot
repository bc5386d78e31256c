# The last-level TLB sizes come from the processor's leaves (they once printed 0 everywhere).
cpu: max
memory: 256M
append: earlyprintk=serial,ttyS0,115200
timeout: 60
expect-re: Last level iTLB entries: 4KB [1-9][0-9]*, 2MB [1-9][0-9]*, 4MB [1-9][0-9]*$
expect-re: Last level dTLB entries: 4KB [1-9][0-9]*, 2MB [1-9][0-9]*, 4MB [1-9][0-9]*, 1GB [0-9]+$
expect: Kernel panic - not syncing: No working init found.
