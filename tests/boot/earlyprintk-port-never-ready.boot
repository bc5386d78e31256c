# At base 0x1b the line-status register is the interrupt controller's request register, which
# never shows an empty transmitter: every early console (setup code, decompressor, kernel) must
# give up waiting after the first byte, or the boot takes minutes. Nothing reaches ttyS0, so the
# run is judged by its end: the machine restarts in time, and not through a triple fault.
memory: 256M
smp: 1
append: earlyprintk=serial,0x1b,115200
qemu: -d cpu_reset
timeout: 15
forbid: Triple fault
