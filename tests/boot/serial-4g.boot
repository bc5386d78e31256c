# With 4 GiB the memory map has RAM above 4 GiB and a hole below it.
memory: 4G
append: earlyprintk=serial,ttyS0,115200
timeout: 90
expect: Decompressing Zorvo... 
expect: Booting the kernel
expect: Command line: earlyprintk=serial,ttyS0,115200
expect: BIOS-provided physical RAM map:
expect-re: BIOS-e820: \[mem 0x0000000100000000-0x[0-9a-f]{16}\] usable
expect: Kernel panic - not syncing: No working init found.
