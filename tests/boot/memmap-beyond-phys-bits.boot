# qemu64 reports 40 physical address bits; "memmap=" declares 4 GiB of RAM at 1 TiB, which the
# processor cannot address. That range must be dropped from the map before anything is taken
# from it, and the boot goes on with the real RAM.
memory: 256M
smp: 1
cpu: qemu64
append: earlyprintk=serial,ttyS0,115200 memmap=4G@0x10000000000
timeout: 30
expect: user: [mem 0x0000010000000000-0x00000100ffffffff] usable
expect: e820: RAM above the processor's 40-bit physical address space ignored: [mem 0x0000010000000000-0x00000100ffffffff]
expect: last_pfn = 0x
expect: Kernel panic - not syncing: No working init found.
forbid: last_pfn = 0x10100000
