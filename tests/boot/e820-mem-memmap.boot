# "mem=" and "memmap=" edit the map before the boot allocator sees it: RAM ends at 200 MiB, a
# reserved MiB is punched at 128 MiB, 64 KiB of RAM at 144 MiB turn reserved, and a malformed
# element is skipped. Without an initial RAM disk there are three reservations.
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 mem=200M memmap=1M$0x8000000,64K%0x9000000-1+2,bogus memblock=debug
timeout: 30
expect: BIOS-e820: [mem 0x0000000000100000-0x000000000ffdefff] usable
expect: user-defined physical RAM map:
expect: user: [mem 0x0000000000100000-0x0000000007ffffff] usable
expect: user: [mem 0x0000000008000000-0x00000000080fffff] reserved
expect: user: [mem 0x0000000008100000-0x0000000008ffffff] usable
expect: user: [mem 0x0000000009000000-0x000000000900ffff] reserved
expect: user: [mem 0x0000000009010000-0x000000000c7fffff] usable
expect: user: [mem 0x000000000ffdf000-0x000000000fffffff] reserved
expect: last_pfn = 0xc800 max_arch_pfn = 0x400000000
expect:  memory.cnt  = 0x4
expect:  reserved.cnt  = 0x3
expect: Kernel panic - not syncing: No working init found.
