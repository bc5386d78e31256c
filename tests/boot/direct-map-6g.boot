# 6 GiB on the baseline CPU: 4 GiB above the hole, all in 2 MiB pages; the log buffer at the top
# of RAM (near 6 GiB) is written through the final page tables.
memory: 6G
cpu: qemu64
append: earlyprintk=serial,ttyS0,115200 log_buf_len=4M
timeout: 30
expect: BIOS-e820: [mem 0x0000000100000000-0x00000001ffffffff] usable
forbid: Using GB pages for direct mapping
expect: printk: log_buf_len: 4194304 bytes
expect: Kernel panic - not syncing: No working init found.
