# The exception-table fix-ups with SMAP: the user-range load opens user access like a user copy.
image: boot-image-test
memory: 256M
cpu: max
append: earlyprintk=serial,ttyS0,115200 ktest.crash=extable_fixup
timeout: 30
expect: ktest: user-range load: -14
expect: ktest: non-canonical load: -14
expect: ktest: readable load: 0 value 0x1234
expect: Kernel panic - not syncing: No working init found.
