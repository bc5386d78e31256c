# The boot image cut in the middle: the loader brings only half of the protected-mode part, and
# the setup code, not finding its end signature where syssize puts the end, stops with a message.
image: boot-image-half
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200
qemu: -d cpu_reset
timeout: 20
expect-re: ^The kernel image is truncated: it should extend to 0x[0-9a-f]+, but its end is not there\.$
expect: Unable to boot - please load the whole kernel image.
end: please load the whole kernel image.
forbid: Triple fault
forbid: Decompressing
