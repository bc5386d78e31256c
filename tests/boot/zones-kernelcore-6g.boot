# kernelcore=3G on 6 GiB: the 2 GiB below 4 GiB count fully as kernel memory, the remaining
# 262,275 pages come from Normal (0x100000 + 262,275 = 0x140083, rounded up to a pageblock: 0x140400);
# the rest of Normal is the movable zone. Then the zone tests on that layout.
image: boot-image-test
memory: 6G
append: earlyprintk=serial,ttyS0,115200 kernelcore=3G ktest=zones
timeout: 120
expect:   DMA32    [mem 0x0000000001000000-0x00000000ffffffff]
expect:   Normal   [mem 0x0000000100000000-0x00000001ffffffff]
expect: Movable zone start for each node
expect:   Node 0: 0x0000000140400000
expect: Early memory node ranges
expect: Built 1 zonelists, mobility grouping on.  Total pages: 1572733
expect-re: Memory: 61[0-9]{5}K/6290932K available \(
expect: ktest-small hash table entries: 1024 (order: 1, 8192 bytes, linear)
expect: ktest-large hash table entries: 1048576 (order: 11, 8388608 bytes, vmalloc hugepage)
expect: ktest: 4 passed, 0 failed
forbid: not ok
forbid: Bad page state
expect: Kernel panic - not syncing: No working init found.
