# The direct map on a small machine with 2 MiB pages only (qemu64 has no 1 GiB pages). The
# larger log buffer is allocated from the top of RAM after the switch to the final page tables,
# so a hole in the direct map there stops the boot with an early page fault.
memory: 256M
cpu: qemu64
append: earlyprintk=serial,ttyS0,115200 log_buf_len=1M
timeout: 30
forbid: Using GB pages for direct mapping
expect: printk: log_buf_len: 1048576 bytes
expect: Kernel command line:
expect: Kernel panic - not syncing: No working init found.
