# Once boot has completed the interrupt gates the table is loaded from its read-only alias in the
# CPU entry area: a write there faults (fixed up here), exceptions still dispatch through it, and a
# system vector below the system range, or any after set-up, is refused with a warning.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest.crash=idt_read_only
timeout: 30
allow: WARNING:
expect: ktest: idt at 0xfffffe0000000000 limit 0xfff
expect: ktest: gate 14 through the alias matches: 1
expect: ktest: write to the alias: -14
expect-re: WARNING: CPU: 0 PID: 1 at idt_install_sysvec\+
expect: ktest: warning with value 7
expect: ktest: warning through the read-only table returned
expect: Kernel panic - not syncing: No working init found.
forbid: Oops
