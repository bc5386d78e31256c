# A serial port whose registers would run past port 0xffff (here wrapping round to port 4) is
# refused: the kernel says so and prints on ttyS0 instead, and the setup code and decompressor
# set no serial port, rather than each polling a non-existent transmitter for every byte.
memory: 256M
smp: 1
append: earlyprintk=serial,0xffff,115200
timeout: 20
expect: Command line: earlyprintk=serial,0xffff,115200
expect: earlyprintk: I/O port 0xffff out of range, using ttyS0
expect: Kernel panic - not syncing: No working init found.
