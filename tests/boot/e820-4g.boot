# 4 GiB: 2 GiB of RAM below the PCI hole and 2 GiB above 4 GiB. The end of RAM is above 4 GiB,
# the end of low RAM just below 2 GiB; the boot allocator gets three RAM regions.
memory: 4G
smp: 1
append: earlyprintk=serial,ttyS0,115200 memblock=debug
timeout: 30
expect: BIOS-e820: [mem 0x0000000100000000-0x000000017fffffff] usable
expect: last_pfn = 0x180000 max_arch_pfn = 0x400000000
expect: last_pfn = 0x7ffdf max_arch_pfn = 0x400000000
expect:  memory.cnt  = 0x3
expect: [mem 0xc0000000-0xfed1bfff] available for PCI devices
expect: Kernel panic - not syncing: No working init found.
