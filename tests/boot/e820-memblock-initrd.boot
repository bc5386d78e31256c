# The firmware map as given, and the boot allocator's view after the hand-over: two RAM regions
# (the first page and the legacy area are cut out) and four reservations: the first 64 KiB, the
# BIOS area below 1 MiB, the kernel image with its early-allocation area, and the initial RAM
# disk (any file will do; the kernel does not unpack it yet).
memory: 256M
smp: 1
initrd: boot-image-corrupt
append: earlyprintk=serial,ttyS0,115200 memblock=debug
timeout: 30
expect: BIOS-provided physical RAM map:
expect: BIOS-e820: [mem 0x0000000000000000-0x000000000009fbff] usable
expect: BIOS-e820: [mem 0x0000000000100000-0x000000000ffdefff] usable
expect: BIOS-e820: [mem 0x000000000ffdf000-0x000000000fffffff] reserved
forbid: user-defined physical RAM map:
expect: last_pfn = 0xffdf max_arch_pfn = 0x400000000
expect: MEMBLOCK configuration:
expect:  memory.cnt  = 0x2
expect-re: ^\[[ 0-9.]+\]  memory\[0x1\]\t\[.*\], .* bytes flags: 0x0$
expect:  reserved.cnt  = 0x4
expect-re: ^\[[ 0-9.]+\]  reserved\[0x3\]\t\[.*\], .* bytes flags: 0x0$
expect-re: RAMDISK: \[mem 0x0[0-9a-f]{7}-0x0[0-9a-f]{7}\]
expect: [mem 0x10000000-0xafffffff] available for PCI devices
expect: Kernel panic - not syncing: No working init found.
