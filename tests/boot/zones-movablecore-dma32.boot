# movablecore=25% on 2.5 GiB, all of it below 4 GiB: Normal is empty, so DMA32 lends the movable
# zone its pages. 655,229 pages in all; 25% is 163,807, rounded up to 160 pageblocks (163,840);
# the kernel keeps 491,389: 158 + 3,840 below DMA32, then 487,391 from 0x1000 to 0x77fdf, rounded
# up to 0x78000.
image: boot-image-test
memory: 2560M
append: earlyprintk=serial,ttyS0,115200 movablecore=25% mminit_loglevel=1 loglevel=8 ktest=zones
timeout: 120
expect:   DMA32    [mem 0x0000000001000000-0x000000009ffdefff]
expect:   Normal   empty
expect: Movable zone start for each node
expect:   Node 0: 0x0000000078000000
expect: On node 0, zone Movable: 33 pages in unavailable ranges
expect: Built 1 zonelists, mobility grouping on.  Total pages: 655229
expect: mminit::zonelist general 0:DMA32 = 0:DMA32 0:DMA 
expect: mminit::zonelist general 0:Movable = 0:Movable 0:DMA32 0:DMA 
expect: ktest: 4 passed, 0 failed
forbid: not ok
forbid: Bad page state
expect: Kernel panic - not syncing: No working init found.
