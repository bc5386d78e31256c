# The interrupt entry's in-kernel tests: the finished read-only gate table, the TSS alias with the
# exception stacks and their guard pages, the NMI gate on its own stack (for INT 2 and for an NMI
# sent by the local APIC), the switch to the interrupt stack and a trace taken there, stray vectors
# counted and logged, NMI-like counting, and no preemption when an interrupt returns to kernel code.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=irq_entry
clock: instructions
timeout: 60
expect:  <IRQ>
expect-re: ^\[[ 0-9.]+\]  dump_from_irq_stack\+0x[0-9a-f]+/0x[0-9a-f]+$
expect:  </IRQ>
expect-re: ^\[[ 0-9.]+\]  ktest_fn_irq_entry_stack_dump_crosses_from_the_interrupt_stack\+0x[0-9a-f]+/0x[0-9a-f]+$
expect-re: Uhhuh\. NMI received for unknown reason [0-9a-f]{2} on CPU 0\.
expect: Dazed and confused, but trying to continue
expect: Spurious interrupt (vector 0xf3) on CPU#0. Not pending!
expect-re: No irq handler for 0\.(144|160|176)$
expect-re: Uhhuh\. NMI received for unknown reason [0-9a-f]{2} on CPU 0\.
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
