# Zones on 1 GiB: DMA32 ends at the last page below the firmware's reservation, Normal is empty.
memory: 1G
append: earlyprintk=serial,ttyS0,115200
timeout: 60
expect:   DMA32    [mem 0x0000000001000000-0x000000003ffdefff]
expect:   Normal   empty
expect: Built 1 zonelists, mobility grouping on.  Total pages: 262013
expect-re: Memory: 10[0-9]{5}K/1048052K available \(
expect: Kernel panic - not syncing: No working init found.
forbid: Bad page state
