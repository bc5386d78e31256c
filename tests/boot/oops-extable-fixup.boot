# Faults on loads that have exception-table entries are fixed up: -EFAULT, no oops, start-up goes
# on. A page fault (user half) and a general-protection fault (non-canonical) are both covered.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=extable_fixup
timeout: 30
expect: ktest: user-range load: -14
expect: ktest: non-canonical load: -14
expect: ktest: readable load: 0 value 0x1234
expect: ktest: crash test extable_fixup returned
expect: Kernel panic - not syncing: No working init found.
