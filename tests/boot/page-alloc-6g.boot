# Zones on 6 GiB: memory above 4 GiB goes to Normal; of the hole below 4 GiB only the part inside a
# section with memory has descriptors, counted as unavailable with the zone after it.
memory: 6G
append: earlyprintk=serial,ttyS0,115200
timeout: 90
expect:   DMA32    [mem 0x0000000001000000-0x00000000ffffffff]
expect:   Normal   [mem 0x0000000100000000-0x00000001ffffffff]
expect: On node 0, zone Normal: 33 pages in unavailable ranges
expect: Built 1 zonelists, mobility grouping on.  Total pages: 1572733
expect-re: Memory: 61[0-9]{5}K/6290932K available \(
expect: Kernel panic - not syncing: No working init found.
forbid: Bad page state
