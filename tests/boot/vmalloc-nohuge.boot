# "nohugevmalloc" and "nohugeiomap": huge requests and ioremap map 4 KiB pages only.
image: boot-image-test
memory: 512M
append: earlyprintk=serial,ttyS0,115200 nohugevmalloc nohugeiomap ktest=vmalloc_nohuge
timeout: 60
expect: ktest: 2 passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
