# 6 GiB cut to 5 GiB with "mem=": RAM above 4 GiB shrinks to 1 GiB, the devices below 4 GiB stay.
memory: 6G
smp: 1
append: earlyprintk=serial,ttyS0,115200 mem=5G memblock=debug
timeout: 30
expect: BIOS-e820: [mem 0x0000000100000000-0x00000001ffffffff] usable
expect: user-defined physical RAM map:
expect: user: [mem 0x00000000b0000000-0x00000000bfffffff] reserved
expect: user: [mem 0x0000000100000000-0x000000013fffffff] usable
forbid: user: [mem 0x0000000100000000-0x00000001ffffffff] usable
expect: last_pfn = 0x140000 max_arch_pfn = 0x400000000
expect:  memory.cnt  = 0x3
expect: Kernel panic - not syncing: No working init found.
