# SeaBIOS loads the boot image; the decompressor and then the kernel report on the serial port.
memory: 256M
append: earlyprintk=serial,ttyS0,115200 foo=bar -- extra
timeout: 90
expect: early console in extract_kernel
expect-re: ^input_data: 0x[0-9a-f]{16}$
expect-re: ^output: 0x[0-9a-f]{16}$
expect: Decompressing Zorvo... 
expect-re: done\.\nBooting the kernel \(entry_offset: 0x[0-9a-f]{16}\)\.
expect: Zorvo version
expect: Command line: earlyprintk=serial,ttyS0,115200 foo=bar -- extra
expect: BIOS-provided physical RAM map:
expect-re: BIOS-e820: \[mem 0x0000000000000000-0x[0-9a-f]{16}\] usable
expect: Kernel command line: earlyprintk=serial,ttyS0,115200 foo=bar -- extra
expect: Unknown kernel command line parameters "foo=bar", will be passed to user space.
expect: Kernel panic - not syncing: No working init found.
