# vmalloc, vmap and the page tables of kernel virtual ranges, from one page up to 64 MiB, with
# 2 MiB mappings for huge requests and ioremap.
image: boot-image-test
memory: 512M
append: earlyprintk=serial,ttyS0,115200 ktest=vmalloc
timeout: 90
expect: ktest: 11 passed, 0 failed
forbid: not ok
forbid: Bad page state
forbid: vmalloc error
forbid: vmalloc bug
expect: Kernel panic - not syncing: No working init found.
