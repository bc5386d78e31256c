# Zones and the page allocator at boot on 256 MiB: DMA and DMA32 only, the firmware's holes marked
# unavailable, every present page counted and the free figure below the present one.
memory: 256M
append: earlyprintk=serial,ttyS0,115200
timeout: 60
expect: Zone ranges:
expect:   DMA      [mem 0x0000000000001000-0x0000000000ffffff]
expect:   DMA32    [mem 0x0000000001000000-0x000000000ffdefff]
expect:   Normal   empty
expect: Movable zone start for each node
expect: Early memory node ranges
expect: Initmem setup node 0 [mem 0x0000000000001000-0x000000000ffdefff]
expect: On node 0, zone DMA: 1 pages in unavailable ranges
expect: On node 0, zone DMA: 97 pages in unavailable ranges
expect: Built 1 zonelists, mobility grouping on.  Total pages: 65405
expect-re: Memory: 2[0-9]{5}K/261620K available \([0-9]+K kernel code, [0-9]+K rwdata, [0-9]+K rodata, [0-9]+K init, [0-9]+K bss, [0-9]+K reserved, 0K cma-reserved\)
expect: Kernel panic - not syncing: No working init found.
forbid: Bad page state
forbid: page allocation failure
