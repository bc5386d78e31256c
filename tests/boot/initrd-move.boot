# An initial RAM disk above the memory limit "mem=" sets is out of the direct map's reach: it is
# copied below the limit and the old place is given back.
memory: 256M
smp: 1
initrd: boot-image-corrupt
append: earlyprintk=serial,ttyS0,115200 mem=200M
timeout: 30
expect: user-defined physical RAM map:
expect-re: RAMDISK: \[mem 0x0[0-9a-f]{7}-0x0[0-9a-f]{7}\]
expect-re: Allocated new RAMDISK: \[mem 0x0[0-9a-f]{7}-0x0[0-9a-f]{7}\]
expect-re: Move RAMDISK from \[mem 0x0[0-9a-f]{7}-0x0[0-9a-f]{7}\] to \[mem 0x0[0-9a-f]{7}-0x0[0-9a-f]{7}\]
expect: Kernel panic - not syncing: No working init found.
