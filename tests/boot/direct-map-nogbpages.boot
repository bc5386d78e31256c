# "nogbpages" keeps 1 GiB leaves out of the direct map even where the CPU has them; RAM above
# 4 GiB is still mapped (the log buffer at the top of RAM is written after the switch).
memory: 6G
cpu: max
append: earlyprintk=serial,ttyS0,115200 nogbpages log_buf_len=4M
timeout: 30
forbid: Using GB pages for direct mapping
expect: printk: log_buf_len: 4194304 bytes
expect: Kernel panic - not syncing: No working init found.
