# The symbol table and exception table the build embeds: lookups by address and by name, the %pS
# forms, and a fixed-up fault, checked inside the running test image (suite image_tables).
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=image_tables
timeout: 30
expect: ktest: kallsyms: ktest_kallsyms_target+0x12/0x40
expect-re: ktest: kallsyms: ktest_kallsyms_local$
expect: ktest: 4 passed, 0 failed
forbid: not ok
forbid: Sorting __ex_table
expect: Kernel panic - not syncing: No working init found.
