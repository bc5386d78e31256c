# 4 GiB: 2 GiB below the PCI hole and 2 GiB above 4 GiB, mapped with 1 GiB pages where the CPU
# has them. The log buffer comes from the top of RAM, above 4 GiB, after the switch to the final
# page tables: RAM above 4 GiB must be in the direct map.
memory: 4G
cpu: max
append: earlyprintk=serial,ttyS0,115200 log_buf_len=4M
timeout: 30
expect: BIOS-e820: [mem 0x0000000100000000-0x000000017fffffff] usable
expect: Using GB pages for direct mapping
expect: printk: log_buf_len: 4194304 bytes
expect: Kernel panic - not syncing: No working init found.
