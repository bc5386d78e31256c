# With 26 MiB the area the kernel is unpacked into (from 16 MiB, init_size bytes) runs past the
# end of RAM: the setup code says so on the early console and stops, instead of the decompressor
# building its page tables in missing memory and the machine resetting without a word.
memory: 26M
smp: 1
append: earlyprintk=serial,ttyS0,115200
qemu: -d cpu_reset
timeout: 20
expect-re: ^Not enough memory to unpack the kernel: it needs RAM from 0x1000000 to 0x[0-9a-f]+\.$
expect: Unable to boot - please give the machine more memory.
end: please give the machine more memory.
forbid: Triple fault
forbid: Decompressing
