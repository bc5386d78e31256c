# Interrupts through the generic layer: requested handlers run from the level, edge and fasteoi
# flows, every sharer of a shared line runs, nested disables need as many enables, a one-shot line
# stays masked until its thread is done, free_irq waits for a handler thread that still runs, and
# COM1's transmit-empty interrupt reaches a handler requested on ISA line 4 (through the IO-APIC).
image: boot-image-test
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=irq
timeout: 90
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
